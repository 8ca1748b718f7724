"""All frames of a FLIC animation to an animated GIF, through Pillow.

    python flic_to_gif.py intro.flc intro.gif
"""

import sys

from PIL import Image

import flic.pillow  # noqa: F401  (registers the FLIC reader)

src, dest = sys.argv[1], sys.argv[2]
with Image.open(src) as im:
    frames = []
    for i in range(im.n_frames):
        im.seek(i)
        frames.append(im.convert("RGB"))
    frames[0].save(dest, save_all=True, append_images=frames[1:], duration=im.info["duration"], loop=0)
print(f"{dest}: {len(frames)} frames")
