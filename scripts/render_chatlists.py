#!/usr/bin/python3
"""Renders LINE-like chat-list images: the part of LINE's main window right of its 62-pixel side bar and
below its 112-pixel header, in 72-pixel rows (avatar, display name, message preview, time label and, on
unread rows, the green badge with the unread count).

Up to 500 pixels wide the chat list fills the image and the badge sits at its right edge; wider images
show the chat list in a 400-pixel column beside the open chat, as LINE does in a wide window.

  render_chatlists.py list ROWS.tsv OUT.png --width 430 --height 788 --size 14
      one image from a rows file: name, unread count (0 = read), time label, preview; tab-separated
      (--all-read draws the same rows without badges)
  render_chatlists.py set NAMES.txt OUTDIR --widths 430,570 --sizes 14,17
      every name of the file once on an unread row, for each width and name size, with read rows
      between them; OUTDIR/manifest.json lists each image's rows

  render_chatlists.py windows OUTDIR --scale 1.5 --font wqy-zenhei --theme dark --content line --seed 3
      whole main windows (side bar, header, chat list) at a display scale, in one of the fonts, light or
      dark, with made-up names (new ones for every seed) on unread and read rows and, with --content
      line, what LINE shows besides plain names: emoji in names, names cut with "…", groups with their
      member count, official accounts' green shield, muted and pinned marks, green emoji in the
      previews of read rows, counts up to "99+"; added to OUTDIR/manifest.json

Uses Debian's python3-pil, fonts-noto-cjk, fonts-noto-color-emoji, fonts-wqy-zenhei, fonts-wqy-microhei,
fonts-ipafont-gothic and fonts-arphic-uming.
"""

import argparse
import json
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/opentype/noto"
FONT_FILES = {"regular": "NotoSansCJK-Regular.ttc", "bold": "NotoSansCJK-Bold.ttc"}
TC_INDEX = 3  # Noto Sans CJK TC inside the collection

ROW_HEIGHT = 72
WIDE_LIST_WIDTH = 400
NARROW_MAX_WIDTH = 500
BACKGROUND = (255, 255, 255)
NAME_COLOUR = (17, 17, 17)
PREVIEW_COLOUR = (148, 148, 148)
TIME_COLOUR = (170, 170, 170)
BADGE_GREEN = (6, 199, 85)
SELECTED_ROW = (242, 242, 242)
AVATAR_COLOURS = [(244, 143, 177), (129, 212, 250), (255, 204, 128), (165, 214, 167), (179, 157, 219),
                  (128, 203, 196), (239, 154, 154), (176, 190, 197)]

PREVIEWS = ["好的，明天見", "收到，謝謝您", "老師今天的報告在群組裡", "您好，請問方便聊聊嗎？", "[貼圖]", "[照片]",
            "はい、わかりました", "今度の週末はどうですか", "ありがとうございます！", "See you tomorrow",
            "Did you get my message?", "OK!", "Thanks, talk later", "我已經匯款了，請查收", "晚安~",
            "The market looks good today", "請加我的另一個帳號", "こんばんは"]
TIMES = ["12:30", "9:05", "下午 3:15", "上午 10:42", "昨天", "星期二", "5/1", "12/25", "2024/05/01", "3月14日", "23:59"]


def font(weight, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, FONT_FILES[weight]), size, index=TC_INDEX)


def list_right(width):
    return width if width <= NARROW_MAX_WIDTH else WIDE_LIST_WIDTH


def fit(draw, text, face, room):
    """The text as LINE shows it in `room` pixels: cut with an ellipsis when it is too long."""
    if draw.textlength(text, font=face) <= room:
        return text
    while text and draw.textlength(text + "…", font=face) > room:
        text = text[:-1]
    return text + "…"


def draw_badge(draw, right, top, count):
    label = "99+" if count > 99 else str(count)
    face = font("bold", 11)
    height = 18
    width = max(height, int(draw.textlength(label, font=face)) + 10)
    left = right - width
    draw.rounded_rectangle([left, top, right - 1, top + height - 1], radius=height // 2, fill=BADGE_GREEN)
    draw.text(((left + right) / 2, top + height / 2), label, fill=(255, 255, 255), font=face, anchor="mm")


def draw_row(image, draw, row, entry, size, weight, rng):
    top = row * ROW_HEIGHT
    right = list_right(image.width)
    if entry.get("selected"):
        draw.rectangle([0, top, right - 1, top + ROW_HEIGHT - 1], fill=SELECTED_ROW)
    colour = AVATAR_COLOURS[rng.randrange(len(AVATAR_COLOURS))]
    draw.ellipse([10, top + 12, 57, top + 59], fill=colour)
    initial = entry["name"].strip()[:1] or "?"
    draw.text((34, top + 36), initial, fill=(255, 255, 255), font=font("bold", 18), anchor="mm")

    time_face = font("regular", 11)
    time_text = entry.get("time", "")
    time_width = draw.textlength(time_text, font=time_face) if time_text else 0
    if time_text:
        draw.text((right - 12, top + 15), time_text, fill=TIME_COLOUR, font=time_face, anchor="ra")

    name_left = 70
    name_room = right - 12 - max(time_width, 24) - 12 - name_left
    name_face = font(weight, size)
    name = fit(draw, entry["name"], name_face, name_room)
    # The name's line sits in the row's upper half, the preview below it.
    name_top = top + (13 if size <= 14 else 10)
    draw.text((name_left, name_top), name, fill=NAME_COLOUR, font=name_face, anchor="la")
    preview_face = font("regular", 12)
    preview_room = right - 12 - 36 - name_left
    preview = fit(draw, entry.get("preview", ""), preview_face, preview_room)
    draw.text((name_left, top + 41), preview, fill=PREVIEW_COLOUR, font=preview_face, anchor="la")
    if entry.get("unread", 0) > 0:
        draw_badge(draw, right - 12, top + 38, entry["unread"])
    return name


def draw_chat_pane(image, draw, rng):
    left = WIDE_LIST_WIDTH
    draw.rectangle([left, 0, image.width - 1, image.height - 1], fill=(140, 171, 216))
    draw.line([left, 0, left, image.height], fill=(220, 220, 220))
    face = font("regular", 13)
    y = 30
    for text in rng.sample(PREVIEWS, 6):
        width = draw.textlength(text, font=face)
        x0 = left + 14 if rng.random() < 0.5 else max(left + 14, image.width - 20 - width)
        draw.rounded_rectangle([x0 - 8, y - 6, x0 + width + 8, y + 24], radius=12, fill=(255, 255, 255))
        draw.text((x0, y), text, fill=NAME_COLOUR, font=face)
        y += 64


def render(entries, width, height, size, weight="regular", seed=0):
    """Draws the rows; answers the image and each row's name as drawn (after any ellipsis)."""
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(image)
    if width > NARROW_MAX_WIDTH:
        draw_chat_pane(image, draw, rng)
    shown = []
    for row, entry in enumerate(entries):
        if (row + 1) * ROW_HEIGHT > height:
            break
        shown.append(draw_row(image, draw, row, entry, size, weight, rng))
    return image, shown


def read_rows(path):
    entries = []
    with open(path, encoding="utf-8") as rows:
        for line in rows:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t") + ["", "", "", ""]
            entries.append({"name": fields[0], "unread": int(fields[1] or 0), "time": fields[2], "preview": fields[3]})
    return entries


def read_names(path):
    with open(path, encoding="utf-8") as names:
        return [line.rstrip("\n") for line in names if line.strip() and not line.startswith("#")]


def render_set(names, out_dir, widths, sizes, height, weight, seed):
    """Every name once on an unread row per width and size; a read row after every second unread row."""
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(seed)
    rows_per_image = (height - 60) // ROW_HEIGHT
    images = []
    for width in widths:
        for size in sizes:
            queue = list(names)
            rng.shuffle(queue)
            number = 0
            while queue:
                entries = []
                while len(entries) < rows_per_image and queue:
                    if len(entries) % 3 == 2:
                        entries.append({"name": rng.choice(names), "unread": 0})
                    else:
                        entries.append({"name": queue.pop(), "unread": rng.choice([1, 1, 2, 3, 7, 12, 120])})
                for entry in entries:
                    entry["time"] = rng.choice(TIMES)
                    entry["preview"] = rng.choice(PREVIEWS)
                # LINE shades the chat that is open, at most one.
                if rng.random() < 0.5:
                    rng.choice(entries)["selected"] = True
                image, shown = render(entries, width, height, size, weight, rng.randrange(1 << 30))
                file = f"w{width}_s{size}_{number:02d}.png"
                image.save(os.path.join(out_dir, file))
                rows = [{"row": row, "name": entry["name"], "shown": shown[row], "unread": entry["unread"],
                         "time": entry["time"]} for row, entry in enumerate(entries)]
                images.append({"file": file, "width": width, "height": height, "size": size, "rows": rows})
                number += 1
    with open(os.path.join(out_dir, "manifest.json"), "w", encoding="utf-8") as manifest:
        json.dump({"weight": weight, "images": images}, manifest, ensure_ascii=False, indent=1)


# ---- Whole main windows at a display scale, in a font, with LINE's own content ----------------

SIDE_BAR = 62
HEADER = 112
WINDOW_HEIGHT = 900
FONTS = {
    # name: (regular file, bold file or None, collection index)
    "noto": ("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
             "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", TC_INDEX),
    "wqy-zenhei": ("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", None, 0),
    "wqy-microhei": ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", None, 0),
    "ipa-gothic": ("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", None, 0),
    "uming": ("/usr/share/fonts/truetype/arphic/uming.ttc", None, 0),
}
EMOJI_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
EMOJI_SIZE = 109  # the colour font's one bitmap size
THEMES = {
    "light": {"background": (255, 255, 255), "side": (245, 245, 247), "name": (17, 17, 17),
              "preview": (148, 148, 148), "time": (170, 170, 170), "selected": (242, 242, 242),
              "search": (239, 239, 241), "icon": (178, 178, 178), "pane": (140, 171, 216)},
    "dark": {"background": (34, 34, 36), "side": (24, 24, 26), "name": (238, 238, 238),
             "preview": (138, 138, 140), "time": (120, 120, 122), "selected": (48, 48, 50),
             "search": (52, 52, 54), "icon": (110, 110, 112), "pane": (40, 52, 70)},
}
SHIELD_GREEN = (6, 199, 85)
NAME_EMOJI = ["🌸", "✨", "😊", "🐱", "⭐", "🍀", "💚"]
GREEN_EMOJI = ["💚", "✅", "🍀", "🍏"]
COUNTS = [1, 1, 2, 3, 5, 9, 12, 28, 47, 99, 120, 350]

# Names made up from parts, so that every condition reads names never seen before.
SURNAMES = list("陳林黃張李王吳劉蔡楊許鄭謝洪郭邱曾廖賴徐周葉蘇莊呂江何蕭羅高潘簡朱鍾游彭詹胡施沈余盧梁趙顏柯翁魏孫戴范方宋鄧杜侯曹薛丁卓馬董溫唐藍蔣石古紀姚連馮歐程湯田康姜汪白鄒尤巫鐘黎涂龔嚴韓袁金童陸夏柳凃邵")
GIVEN = list("志明淑芬美玲建宏雅婷怡君俊傑家豪文雄秀英佳穎冠宇承翰宗憲欣妤子涵柏宏詩涵宥廷品妍思妤彥廷威廷書豪雅惠麗華國榮玉蘭金鳳春嬌俊宏信宏育誠昱辰立群正雄振源慧敏惠珍月娥")
JA_SURNAMES = ["佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村", "小林", "加藤", "吉田", "山田",
               "佐々木", "山口", "松本", "井上", "木村", "林", "清水", "山崎", "森", "池田", "橋本", "阿部"]
JA_GIVEN = ["さくら", "ゆい", "美咲", "健太", "翔太", "陽菜", "大輔", "彩", "直樹", "真央", "ひなた", "悠斗",
            "りょう", "あおい", "拓也", "奈々", "ケンジ", "ユキ", "みなみ", "花子"]
EN_FIRST = ["Amy", "Kevin", "Lily", "Jason", "Grace", "Tony", "Vivian", "Eric", "Cindy", "Frank", "Irene",
            "Leo", "Nina", "Oscar", "Ruby", "Sam", "Tina", "Victor", "Wendy", "Alan", "Bella", "Chris",
            "Daisy", "Ethan", "Fiona", "Henry", "Iris", "Jack", "Karen", "Louis", "Mia", "Nathan"]
EN_LAST = ["Chen", "Lin", "Wang", "Huang", "Lee", "Wu", "Tsai", "Liu", "Yang", "Hsu", "Smith", "Brown",
           "Miller", "Taylor", "Walker", "Young", "King", "Scott", "Green", "Baker"]
ROLES = ["客服", "投資顧問", "助理", "經理", "老師", "サポート", "專員"]
# Groups' names, made up from parts too; some hold time words or dates as LINE users write them.
GROUP_PLACES = ["台北", "新竹", "台中", "高雄", "花蓮", "板橋", "淡水", "內湖", "大安", "東京", "大阪"]
GROUP_ACTIVITIES = ["爬山", "讀書", "羽球", "烘焙", "攝影", "健行", "投資", "單車", "桌遊", "合唱", "志工", "露營"]
GROUP_ENDINGS = ["團", "會", "社", "群", "小組", "同好會"]
GROUP_EN = ["Team", "Club", "Crew", "Squad", "Friends"]


def made_up_group(rng):
    kind = rng.random()
    if kind < 0.25:
        return rng.choice(["週末", "星期五", "週三", "假日", "早安"]) + rng.choice(GROUP_ACTIVITIES) + rng.choice(GROUP_ENDINGS)
    if kind < 0.4:
        return f"{rng.randrange(1, 13)}/{rng.randrange(1, 29)} " + rng.choice(["同學會", "聚餐", "旅遊", "謝師宴"])
    if kind < 0.75:
        return rng.choice(GROUP_PLACES) + rng.choice(GROUP_ACTIVITIES) + rng.choice(GROUP_ENDINGS)
    if kind < 0.88:
        return rng.choice(SURNAMES) + "家" + rng.choice(["族", "人", "親戚"])
    return rng.choice(EN_FIRST) + "'s " + rng.choice(GROUP_EN) + (" " + str(rng.randrange(2015, 2027)) if rng.random() < 0.4 else "")
LONG_SUFFIXES = ["（台北信義分店客服中心）", "國際投資顧問有限公司", " Customer Service Team", "の仕事用アカウントです",
                 "－全天候線上諮詢服務專線"]
OFFICIAL = ["LINE 購物", "台灣大車隊", "全家便利商店", "屈臣氏", "中華郵政", "LINE Pay", "Yahoo奇摩",
            "誠品書店", "統一超商", "momo購物網"]


def made_up_name(rng):
    kind = rng.random()
    if kind < 0.45:
        return rng.choice(SURNAMES) + rng.choice(GIVEN) + (rng.choice(GIVEN) if rng.random() < 0.85 else "")
    if kind < 0.6:
        return rng.choice(JA_SURNAMES) + (" " if rng.random() < 0.5 else "") + rng.choice(JA_GIVEN)
    if kind < 0.85:
        return rng.choice(EN_FIRST) + (" " + rng.choice(EN_LAST) if rng.random() < 0.6 else "")
    return rng.choice(ROLES) + " " + rng.choice(EN_FIRST)


def overlaps(name, names):
    """Whether the name is another one's, or holds it or is held by it (a user's contacts "Amy" and
    "Amy Chen" are told apart by the matching, not the reading)."""
    key = name.casefold().replace(" ", "")
    return any(key in other.casefold().replace(" ", "") or other.casefold().replace(" ", "") in key
               for other in names)


def made_up_names(rng, count):
    names = []
    while len(names) < count:
        name = made_up_name(rng)
        if not overlaps(name, names):
            names.append(name)
    return names


class Faces:
    """The fonts of one condition at one scale, and the colour emoji."""

    def __init__(self, font, scale):
        self.regular, self.bold, self.index = FONTS[font]
        self.scale = scale
        self.cache = {}
        self.emoji_font = ImageFont.truetype(EMOJI_FONT, EMOJI_SIZE)
        self.emoji_cache = {}

    def face(self, size, bold=False):
        key = (size, bold)
        if key not in self.cache:
            path = self.bold if bold and self.bold else self.regular
            self.cache[key] = ImageFont.truetype(path, max(1, round(size * self.scale)), index=self.index)
        return self.cache[key]

    def emoji(self, char, size):
        """The emoji as an RGBA image one em high at the size (logical pixels)."""
        key = (char, size)
        if key not in self.emoji_cache:
            big = Image.new("RGBA", (EMOJI_SIZE * 2, EMOJI_SIZE * 2), (0, 0, 0, 0))
            ImageDraw.Draw(big).text((0, 0), char, font=self.emoji_font, embedded_color=True)
            big = big.crop(big.getbbox())
            height = max(1, round(size * 1.1 * self.scale))
            width = max(1, round(big.width * height / big.height))
            self.emoji_cache[key] = big.resize((width, height), Image.LANCZOS)
        return self.emoji_cache[key]


def runs(text, emoji):
    """The text in runs of plain text and single emoji."""
    out, plain = [], ""
    for char in text:
        if char in emoji:
            if plain:
                out.append((False, plain))
                plain = ""
            out.append((True, char))
        else:
            plain += char
    if plain:
        out.append((False, plain))
    return out


EMOJI_CHARS = set(NAME_EMOJI + GREEN_EMOJI)


def text_width(draw, faces, text, size, bold=False):
    width = 0
    for is_emoji, part in runs(text, EMOJI_CHARS):
        width += faces.emoji(part, size).width + round(faces.scale) if is_emoji else \
            draw.textlength(part, font=faces.face(size, bold))
    return width


def draw_mixed(image, draw, faces, x, y, text, size, colour, bold=False):
    """Draws text with colour emoji from (x, y), the line's top; answers the x where it ended."""
    face = faces.face(size, bold)
    for is_emoji, part in runs(text, EMOJI_CHARS):
        if is_emoji:
            glyph = faces.emoji(part, size)
            image.paste(glyph, (round(x), round(y + size * 0.12 * faces.scale)), glyph)
            x += glyph.width + round(faces.scale)
        else:
            draw.text((x, y), part, fill=colour, font=face, anchor="la")
            x += draw.textlength(part, font=face)
    return x


def fit_mixed(draw, faces, text, size, room, bold=False):
    """The text as LINE shows it in `room` pixels: cut with "…" when it is too long."""
    if text_width(draw, faces, text, size, bold) <= room:
        return text
    while text and text_width(draw, faces, text + "…", size, bold) > room:
        text = text[:-1]
    return text.rstrip() + "…"


def window_row(rng, names, content, unread, used):
    """One row's entry: its target name (as the user registers it), what it shows and its kind."""
    entry = {"unread": rng.choice(COUNTS) if unread else 0, "kind": "plain", "icons": []}
    name = names.pop() if names else made_up_name(rng)
    base = name
    if content == "line":
        roll = rng.random()
        if roll < 0.15:
            entry["kind"] = "emoji"
            name = name + " " + rng.choice(NAME_EMOJI) if rng.random() < 0.7 else rng.choice(NAME_EMOJI) + name
        elif roll < 0.27:
            entry["kind"] = "cut"
            name = name + rng.choice(LONG_SUFFIXES)
        elif roll < 0.39:
            entry["kind"] = "group"
            entry["members"] = rng.randrange(3, 250)
            name = made_up_group(rng)
        elif roll < 0.5:
            entry["kind"] = "official"
            name = rng.choice(OFFICIAL) if rng.random() < 0.6 else name + " 官方"
        if rng.random() < 0.15:
            entry["icons"].append("muted")
        if rng.random() < 0.12:
            entry["icons"].append("pinned")
        if not unread and rng.random() < 0.4:
            entry["preview_emoji"] = rng.choice(GREEN_EMOJI)
    # Told apart by the names themselves, without their decorations.
    if overlaps(base, used) or overlaps(name, used):
        return window_row(rng, names, content, unread, used)
    used.extend({base, name})
    entry["name"] = name
    entry["time"] = rng.choice(TIMES)
    entry["preview"] = rng.choice(PREVIEWS)
    return entry


def draw_shield(draw, x, top, s):
    """An official account's green shield with a white check, 13 x 15 logical pixels."""
    w, h = 13 * s, 15 * s
    draw.polygon([(x, top), (x + w, top), (x + w, top + h * 0.55), (x + w / 2, top + h), (x, top + h * 0.55)],
                 fill=SHIELD_GREEN)
    draw.line([(x + 3 * s, top + 7 * s), (x + 5.5 * s, top + 10 * s), (x + 10 * s, top + 4 * s)],
              fill=(255, 255, 255), width=max(1, round(1.6 * s)))


def draw_muted(draw, x, top, s, colour):
    """The muted mark: a small bell with a slash."""
    draw.pieslice([x, top + 2 * s, x + 10 * s, top + 14 * s], 180, 360, fill=colour)
    draw.rectangle([x, top + 8 * s, x + 10 * s, top + 11 * s], fill=colour)
    draw.line([(x - 1 * s, top + 1 * s), (x + 11 * s, top + 13 * s)], fill=colour, width=max(1, round(1.5 * s)))


def draw_pin(draw, x, top, s, colour):
    draw.ellipse([x, top, x + 7 * s, top + 7 * s], fill=colour)
    draw.line([(x + 3.5 * s, top + 6 * s), (x + 3.5 * s, top + 12 * s)], fill=colour, width=max(1, round(1.5 * s)))


def draw_window_row(image, draw, faces, theme, row, entry, list_width, size, rng):
    s = faces.scale
    ox, oy = SIDE_BAR * s, (HEADER + row * ROW_HEIGHT) * s
    right = list_width if list_width <= NARROW_MAX_WIDTH else WIDE_LIST_WIDTH
    if entry.get("selected"):
        draw.rectangle([ox, oy, ox + right * s - 1, oy + ROW_HEIGHT * s - 1], fill=theme["selected"])
    colour = AVATAR_COLOURS[rng.randrange(len(AVATAR_COLOURS))]
    draw.ellipse([ox + 10 * s, oy + 12 * s, ox + 57 * s, oy + 59 * s], fill=colour)
    initial = entry["name"].strip()[:1] or "?"
    if initial in EMOJI_CHARS:
        glyph = faces.emoji(initial, 16)
        image.paste(glyph, (round(ox + 33.5 * s - glyph.width / 2), round(oy + 35.5 * s - glyph.height / 2)), glyph)
    else:
        draw.text((ox + 33.5 * s, oy + 35.5 * s), initial, fill=(255, 255, 255), font=faces.face(18, True),
                  anchor="mm")

    time_face = faces.face(11)
    time_text = entry["time"]
    time_width = draw.textlength(time_text, font=time_face) / s
    draw.text((ox + (right - 12) * s, oy + 15 * s), time_text, fill=theme["time"], font=time_face, anchor="ra")
    if "pinned" in entry["icons"]:
        draw_pin(draw, ox + (right - 12 - time_width - 12) * s, oy + 16 * s, s, theme["icon"])

    icons_room = 18 * (len([i for i in entry["icons"] if i == "muted"]) + (entry["kind"] == "official"))
    text = entry["name"]
    if entry["kind"] == "group":
        text = text + f" ({entry['members']})"
    name_left = 70
    name_room = (right - 12 - max(time_width, 24) - 12 - name_left - icons_room) * s
    shown = fit_mixed(draw, faces, text, size, name_room)
    name_top = 13 if size <= 14 else 10
    end = draw_mixed(image, draw, faces, ox + name_left * s, oy + name_top * s, shown, size, theme["name"])
    x = end + 5 * s
    if entry["kind"] == "official":
        draw_shield(draw, x, oy + (name_top + 2) * s, s)
        x += 18 * s
    if "muted" in entry["icons"]:
        draw_muted(draw, x, oy + (name_top + 1) * s, s, theme["icon"])

    preview_room = (right - 12 - 36 - name_left) * s
    preview = entry["preview"] + (entry.get("preview_emoji") or "")
    preview = fit_mixed(draw, faces, preview, 12, preview_room)
    draw_mixed(image, draw, faces, ox + name_left * s, oy + 41 * s, preview, 12, theme["preview"])
    if entry["unread"] > 0:
        label = "99+" if entry["unread"] > 99 else str(entry["unread"])
        face = faces.face(11, True)
        height = 18 * s
        width = max(height, draw.textlength(label, font=face) + 10 * s)
        badge_right = ox + (right - 12) * s
        top = oy + 38 * s
        draw.rounded_rectangle([badge_right - width, top, badge_right - 1, top + height - 1], radius=height / 2,
                               fill=BADGE_GREEN)
        draw.text((badge_right - width / 2, top + height / 2), label, fill=(255, 255, 255), font=face, anchor="mm")
    return shown


def render_window(entries, list_width, size, font, theme_name, scale, seed):
    """A whole main window at the scale: side bar, header, chat list (and the open chat in a wide one)."""
    rng = random.Random(seed)
    theme = THEMES[theme_name]
    faces = Faces(font, scale)
    s = scale
    width, height = round((SIDE_BAR + list_width) * s), round(WINDOW_HEIGHT * s)
    image = Image.new("RGB", (width, height), theme["background"])
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, SIDE_BAR * s - 1, height], fill=theme["side"])
    for i in range(5):
        draw.rounded_rectangle([17 * s, (24 + 56 * i) * s, 45 * s, (52 + 56 * i) * s], radius=7 * s, fill=theme["icon"])
    right = list_width if list_width <= NARROW_MAX_WIDTH else WIDE_LIST_WIDTH
    draw.text(((SIDE_BAR + 16) * s, 18 * s), "聊天", fill=theme["name"], font=faces.face(18, True), anchor="la")
    draw.rounded_rectangle([(SIDE_BAR + 14) * s, 62 * s, (SIDE_BAR + right - 14) * s, 94 * s], radius=8 * s,
                           fill=theme["search"])
    draw.text(((SIDE_BAR + 44) * s, 70 * s), "搜尋聊天和訊息", fill=theme["preview"], font=faces.face(12), anchor="la")
    if list_width > NARROW_MAX_WIDTH:
        left = (SIDE_BAR + WIDE_LIST_WIDTH) * s
        draw.rectangle([left, 0, width, height], fill=theme["pane"])
        face = faces.face(13)
        y = 150 * s
        for text in rng.sample(PREVIEWS, 5):
            w = draw.textlength(text, font=face)
            x0 = left + 14 * s if rng.random() < 0.5 else max(left + 14 * s, width - 20 * s - w)
            draw.rounded_rectangle([x0 - 8 * s, y - 6 * s, x0 + w + 8 * s, y + 24 * s], radius=12 * s,
                                   fill=(255, 255, 255))
            draw.text((x0, y), text, fill=(17, 17, 17), font=face)
            y += 64 * s
    shown = []
    rows = (WINDOW_HEIGHT - HEADER) // ROW_HEIGHT
    for row, entry in enumerate(entries[:rows]):
        shown.append(draw_window_row(image, draw, faces, theme, row, entry, list_width, size, rng))
    return image, shown


def render_windows(out_dir, count, widths, size, font, theme, scale, content, seed, prefix):
    """`count` unread rows of made-up names per width, read rows between them, in whole windows."""
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(seed)
    rows_per_image = (WINDOW_HEIGHT - HEADER - 60) // ROW_HEIGHT
    images = []
    manifest_path = os.path.join(out_dir, "manifest.json")
    if os.path.exists(manifest_path):
        with open(manifest_path, encoding="utf-8") as old:
            images = json.load(old)["images"]
    used = []
    for width in widths:
        names = made_up_names(rng, count * 3)
        unread_left = count
        number = 0
        while unread_left > 0:
            entries = []
            while len(entries) < rows_per_image and unread_left > 0:
                unread = len(entries) % 3 != 2
                entries.append(window_row(rng, names, content, unread, used))
                unread_left -= unread
            if rng.random() < 0.5:
                rng.choice(entries)["selected"] = True
            image, shown = render_window(entries, width, size, font, theme, scale, rng.randrange(1 << 30))
            file = f"{prefix}w{width}_{number:02d}.png"
            image.save(os.path.join(out_dir, file))
            rows = [{"row": row, "name": entry["name"], "shown": shown[row], "unread": entry["unread"],
                     "kind": entry["kind"], "icons": entry["icons"],
                     "green_preview": bool(entry.get("preview_emoji"))} for row, entry in enumerate(entries)]
            images.append({"file": file, "width": width, "scale": scale, "font": font, "theme": theme,
                           "content": content, "size": size, "condition": prefix.rstrip("_"), "rows": rows})
            number += 1
    with open(manifest_path, "w", encoding="utf-8") as manifest:
        json.dump({"images": images}, manifest, ensure_ascii=False, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    one = sub.add_parser("list")
    one.add_argument("rows")
    one.add_argument("out")
    one.add_argument("--width", type=int, default=430)
    one.add_argument("--height", type=int, default=788)
    one.add_argument("--size", type=int, default=14)
    one.add_argument("--weight", choices=sorted(FONT_FILES), default="regular")
    one.add_argument("--seed", type=int, default=1)
    one.add_argument("--all-read", action="store_true", help="draw every row as read (no badges)")
    many = sub.add_parser("set")
    many.add_argument("names")
    many.add_argument("out_dir")
    many.add_argument("--widths", default="430,570")
    many.add_argument("--sizes", default="14,17")
    many.add_argument("--height", type=int, default=788)
    many.add_argument("--weight", choices=sorted(FONT_FILES), default="regular")
    many.add_argument("--seed", type=int, default=7)
    win = sub.add_parser("windows", help="whole main windows at a display scale, in a font, with LINE's content")
    win.add_argument("out_dir")
    win.add_argument("--unread", type=int, default=20, help="unread rows per width")
    win.add_argument("--widths", default="430,570")
    win.add_argument("--size", type=int, default=14)
    win.add_argument("--font", choices=sorted(FONTS), default="noto")
    win.add_argument("--theme", choices=sorted(THEMES), default="light")
    win.add_argument("--scale", type=float, default=1.0)
    win.add_argument("--content", choices=["plain", "line"], default="line")
    win.add_argument("--seed", type=int, default=1)
    win.add_argument("--prefix", default="", help="file name prefix; images are added to OUT_DIR's manifest")
    args = parser.parse_args()
    if args.command == "list":
        entries = read_rows(args.rows)
        if args.all_read:
            for entry in entries:
                entry["unread"] = 0
        image, _ = render(entries, args.width, args.height, args.size, args.weight, args.seed)
        image.save(args.out)
    elif args.command == "windows":
        render_windows(args.out_dir, args.unread, [int(w) for w in args.widths.split(",")], args.size, args.font,
                       args.theme, args.scale, args.content, args.seed, args.prefix)
    else:
        render_set(read_names(args.names), args.out_dir, [int(w) for w in args.widths.split(",")],
                   [int(s) for s in args.sizes.split(",")], args.height, args.weight, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
