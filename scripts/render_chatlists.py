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

Uses Debian's python3-pil and fonts-noto-cjk.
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
    args = parser.parse_args()
    if args.command == "list":
        entries = read_rows(args.rows)
        if args.all_read:
            for entry in entries:
                entry["unread"] = 0
        image, _ = render(entries, args.width, args.height, args.size, args.weight, args.seed)
        image.save(args.out)
    else:
        render_set(read_names(args.names), args.out_dir, [int(w) for w in args.widths.split(",")],
                   [int(s) for s in args.sizes.split(",")], args.height, args.weight, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
