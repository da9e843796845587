# What the matplotlib twins count as a drawn picture: the dark pixels inside
# the axes, off their frame, of a PNG savefig wrote.
import matplotlib.pyplot as plt


def ink(png, box):
    png.seek(0)
    image = plt.imread(png, format="png")
    height = image.shape[0]
    # y of the box counts from the bottom.
    x0, x1 = int(box.x0) + 3, int(box.x1) - 3
    y0, y1 = height - int(box.y1) + 3, height - int(box.y0) - 3
    inside = image[y0:y1, x0:x1, :3]
    return int((inside.min(axis=2) < 0.75).sum())
