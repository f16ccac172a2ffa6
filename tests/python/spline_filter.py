"""The independent reference for spline_coefficients: scientific Python's
cubic B-spline prefilter, half-sample symmetric border ('reflect').
Usage: spline_filter.py IN OUT X Y Z (raw float64, column-major)."""
import sys

import numpy
import scipy.ndimage

src, dst = sys.argv[1], sys.argv[2]
shape = tuple(int(v) for v in sys.argv[3:6])
image = numpy.fromfile(src, dtype="<f8").reshape(shape, order="F")
coefficients = scipy.ndimage.spline_filter(image, order=3, mode="reflect", output=numpy.float64)
numpy.asfortranarray(coefficients).ravel(order="F").astype("<f8").tofile(dst)
