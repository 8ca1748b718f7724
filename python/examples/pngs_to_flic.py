"""A FLIC animation from a folder of PNG pictures, in name order.

    python pngs_to_flic.py frames/ out.flc [DELAY_MS]

The pictures share one palette: exactly when they use 256 colours or fewer
together, else reduced as `flic encode` does.
"""

import os
import sys

import numpy as np
from PIL import Image

import flic

folder, dest = sys.argv[1], sys.argv[2]
delay = int(sys.argv[3]) if len(sys.argv) > 3 else 100
names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".png"))
frames = []
for name in names:
    with Image.open(os.path.join(folder, name)) as im:
        frames.append(np.asarray(im.convert("RGB")))
flic.write(dest, frames, delay=delay, variant="fli" if dest.lower().endswith(".fli") else "flc")
print(f"{dest}: {len(frames)} frames")
