"""The frames of a damaged animation, and what the decoder noticed.

    python damaged_frames.py cut.flc

A damaged file still gives every frame that can be read; a frame cut short
is drawn as far as its bytes go and marked partial.
"""

import sys

import flic

with flic.open(sys.argv[1]) as anim:
    i = anim.info
    print(f"{i.variant.upper()} {i.width} x {i.height}, {i.frames} frames declared, {i.frames_found} found")
    for frame in anim:
        flags = " (cut short)" if frame.partial else ""
        print(f"frame {frame.index + 1}: {len(set(frame.indices.ravel().tolist()))} colours used{flags}")
    for note in anim.notes:
        print(("damage: " if note.damage else "note: ") + note.text)
    print("damaged" if anim.damaged else "not damaged")
