// Draws the 24 built-in personas' pictures (public/images/personas/<id>.jpg) from DiceBear's
// "Open Peeps" style (CC0 1.0, by Pablo Stanley), each fitting its persona's age group and gender:
// darker hair and longer styles for the young, grey hair, bald heads and moustaches for the old.
// Run with `npm run pictures` after changing a persona; the JPEGs are committed.
import { createAvatar } from '@dicebear/core';
import * as openPeeps from '@dicebear/open-peeps';
import sharp from 'sharp';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'public', 'images', 'personas');
mkdirSync(out, { recursive: true });

// id, age group, gender, head, hair colour, face, facial hair, glasses, skin, clothing, background
const personas = [
  ['cautious-accounting-assistant', 'long', '2c1b18', 'calm', null, 'glasses', 'ffdbb4', '8fa7df', 'dbe7f5'],
  ['busy-nail-salon-assistant', 'bun2', '4a312c', 'smile', null, null, 'edb98a', 'e279c7', 'f7dcef'],
  ['home-freelance-designer', 'mediumBangs', '2c1b18', 'cute', null, 'glasses4', 'ffdbb4', '78e185', 'dcf2df'],
  ['night-shift-convenience-clerk', 'short2', '2c1b18', 'tired', null, null, 'edb98a', 'ffcf77', 'fdf0d2'],
  ['junior-sales-representative', 'pomp', '2c1b18', 'smileBig', null, null, 'ffdbb4', '8fa7df', 'dfe6f7'],
  ['reserved-freelance-photographer', 'flatTopLong', '4a312c', 'serious', null, 'glasses2', 'd08b5b', '9ddadb', 'd9f0f0'],
  ['careful-bank-operations-specialist', 'bun', '2c1b18', 'serious', null, 'glasses3', 'ffdbb4', '8fa7df', 'e1e7f3'],
  ['busy-bakery-owner', 'medium1', '724133', 'smileBig', null, null, 'edb98a', 'ffcf77', 'fbecd3'],
  ['guarded-insurance-clerk', 'mediumStraight', '2c1b18', 'suspicious', null, null, 'ffdbb4', 'e78276', 'f7e0dd'],
  ['practical-taxi-driver', 'short3', '2c1b18', 'explaining', 'moustache2', null, 'd08b5b', 'fdea6b', 'f6f0cf'],
  ['factory-shift-supervisor', 'short5', '4a312c', 'calm', 'goatee1', null, 'edb98a', '78e185', 'dcefdc'],
  ['independent-repair-technician', 'shaved2', '2c1b18', 'driven', 'chin', null, 'ae5d29', '9ddadb', 'd7ecec'],
  ['careful-community-pharmacist', 'grayMedium', 'b58143', 'calm', null, 'glasses', 'ffdbb4', '9ddadb', 'ddf0ef'],
  ['busy-market-stall-owner', 'grayBun', '724133', 'explaining', null, null, 'd08b5b', 'e78276', 'f6ddd8'],
  ['retired-school-administrator', 'grayShort', 'b58143', 'solemn', null, 'glasses5', 'ffdbb4', '8fa7df', 'e2e6f2'],
  ['practical-hardware-store-owner', 'short4', '724133', 'serious', 'moustache5', null, 'edb98a', 'fdea6b', 'f4eed0'],
  ['apartment-building-manager', 'noHair2', '4a312c', 'suspicious', 'moustache1', 'glasses2', 'd08b5b', '8fa7df', 'dde3f0'],
  ['semi-retired-logistics-dispatcher', 'grayShort', 'b58143', 'calm', 'full', null, 'edb98a', '78e185', 'e0efdc'],
  ['careful-retired-nurse', 'grayBun', 'e8e1e1', 'old', null, 'glasses', 'ffdbb4', '9ddadb', 'def1f0'],
  ['active-community-volunteer', 'grayShort', 'e8e1e1', 'smileBig', null, null, 'edb98a', 'e279c7', 'f5def0'],
  ['frugal-retired-bookkeeper', 'grayMedium', 'e8e1e1', 'concerned', null, 'glasses3', 'ffdbb4', 'ffcf77', 'f9eed6'],
  ['retired-plumber', 'noHair1', 'e8e1e1', 'old', 'moustache9', null, 'd08b5b', '8fa7df', 'dfe4ef'],
  ['traditional-tea-shop-owner', 'noHair3', 'e8e1e1', 'calm', 'full3', 'glasses4', 'edb98a', '78e185', 'e3efd9'],
  ['retired-intercity-bus-driver', 'grayShort', 'e8e1e1', 'old', 'moustache3', 'glasses2', 'ffdbb4', 'fdea6b', 'f3efd3'],
];

for (const [id, head, hair, face, facialHair, glasses, skin, clothing, background] of personas) {
  const svg = createAvatar(openPeeps, {
    seed: id,
    size: 256,
    head: [head],
    headContrastColor: [hair],
    face: [face],
    facialHair: facialHair ? [facialHair] : [],
    facialHairProbability: facialHair ? 100 : 0,
    accessories: glasses ? [glasses] : [],
    accessoriesProbability: glasses ? 100 : 0,
    maskProbability: 0,
    skinColor: [skin],
    clothingColor: [clothing],
    backgroundColor: [background],
  }).toString();
  await sharp(Buffer.from(svg), { density: 144 })
    .resize(256, 256)
    .flatten({ background: `#${background}` })
    .jpeg({ quality: 82, mozjpeg: true })
    .toFile(join(out, `${id}.jpg`));
}
console.log(`wrote ${personas.length} pictures to ${out}`);
