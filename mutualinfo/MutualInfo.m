% MutualInfo  Negated mutual information of a sampled image and reference values.
%
%   M = MutualInfo(PTS, REF, IMAGE, RANGE, NBINS, OFFSET, SCALE, W)
%   [M, DX, DY, DZ] = MutualInfo(...)
%
%   Samples the cubic B-spline coefficient volume IMAGE at the points PTS
%   (value s_j and its gradient, the same bits as BinPower's and
%   CubeSample's), and measures the mutual information between the sampled
%   values and the reference values REF as Mattes et al. (2003) define it
%   for registration: a joint histogram on NBINS unit-width bins of each,
%   with a cubic B-spline Parzen window on the sampled value (each s_j
%   spread over four neighbouring bins) and a zero-order window on the
%   reference value (REF(j) counts in its one bin), each point's
%   contribution scaled by W(j); the marginals are the histogram's row and
%   column sums, and M = -sum p log(p / (p_sampled p_reference)) over the
%   nonempty cells, natural logarithm. Lower is better: an image against
%   itself gives the smallest M.
%
%   Inputs (real, non-sparse double arrays):
%     PTS     N x 3 points in world coordinates.
%     REF     N reference values.
%     IMAGE   X x Y x Z image coefficients (X x Y is one slice thick).
%     RANGE   at least 3 values: RANGE(1) is the lower bin edge of the
%             sampled values, RANGE(3) that of the reference values
%             (RANGE(2) is not used); both finite. Bins have width 1 and
%             count from the edge. A sampled value s lies in bin
%             floor(s) - edge when the edge is a whole number (exact, as
%             BinPower places it), else in floor(s - edge). A reference
%             value r always lies in bin floor(r - edge) of the rounded
%             difference r - edge, so a value just below a whole number can
%             land one bin up: r = 1 - 2^-53 with edge -1 gives r - edge = 2
%             and bin 2, where a sampled value s = r lies in bin 1.
%     NBINS   the bins of each, a whole number from 1 to 1024 (its first
%             element): values in [edge, edge + NBINS). A finite value
%             below its range counts as the lower edge, one at or above it
%             as the upper edge (approached from below), so every point
%             adds its whole weight and M stays continuous; the derivatives
%             of such a point are 0. The sampled axis has NBINS + 3 bins,
%             for the window's reach.
%     OFFSET, SCALE
%             3 values each: grid origin and grid step per axis, as for
%             CubeSample.
%     W       N weights, one per point, at least 0 (the histogram is
%             normalised by their sum; a point of weight 0 adds nothing),
%             or one weight for every point.
%
%   Outputs:
%     M       1 x 1: the negated mutual information, in nats.
%     DX, DY, DZ
%             N x 1: per point, the derivative of M with respect to the
%             sampled value per unit of the point's weight (Mattes'
%             derivative), times the gradient of the sampled value along the
%             grid axis x, y or z, per grid step. As with BinPower, multiply
%             by W (and divide by SCALE) for the derivative of M with
%             respect to the point's grid (world) coordinates; CoefScatter
%             carries them onto coefficients.
%
%   A point whose sampled or reference value is NaN or infinite adds
%   nothing to the histogram, makes M NaN and its own derivatives NaN; a
%   negative weight can make M NaN.
%
%   Every sum runs in an order fixed by the inputs: points in parts of
%   8192 ceil(NBINS (NBINS + 3) / 8192) points, each part's histogram
%   summed in point order and the parts' histograms in part order. The
%   logarithms are correctly rounded (our own, not the C library's), so M
%   and the derivatives have the same bits on every machine and system.
%
%   Threads: one, the calling thread, unless CUBETOOLS_THREADS asks for
%   more, e.g. setenv('CUBETOOLS_THREADS', '16'): at most that many threads
%   share each call (small calls stay on one). Every output has the same
%   bits with any number of threads. unsetenv('CUBETOOLS_THREADS') goes
%   back to one.
%   The threads that a call starts wait, asleep, for the next call;
%   clear MutualInfo (or clear mex) joins them.
%
%   Errors, by identifier:
%     MutualInfo:tooFewInputs    fewer than 8 inputs
%     MutualInfo:tooManyOutputs  more than 4 outputs
%     MutualInfo:badInput        more than 8 inputs, an input of the wrong
%                                class (not a real, non-sparse double array),
%                                PTS with fewer than 3 columns, REF or W with
%                                fewer than N values (W with one value weighs
%                                every point), RANGE with fewer than 3
%                                or a NaN or infinite edge, NBINS empty or not
%                                a whole number from 1 to 1024, OFFSET or
%                                SCALE with fewer than 3, an empty IMAGE axis
%                                or an IMAGE with no data (an empty 4th extent)
%     MutualInfo:tooLarge        an extent or node count beyond 2^31 - 1
%     MutualInfo:badThreads      CUBETOOLS_THREADS is set to anything but a
%                                whole number from 1 to 1024
%     MutualInfo:outOfMemory     memory could not be had
%     MutualInfo:internal        an unexpected failure (please report it)
%
%   Example:
%     [x, y, z] = ndgrid(1:20);
%     img = 16 + 12 * sin(x / 4) .* cos(y / 5 + z / 7);
%     pts = [x(:), y(:), z(:)] + 0.5;
%     ref = CubeSample(pts + 0.3, img, [0 0 0]);
%     [m, dx, dy, dz] = MutualInfo(pts, ref, img, [0 0 0], 32, [0 0 0], [1 1 1], ones(8000, 1));
%
%   See also BinPower, CubeSample, CoefScatter.

%!test
%! % Two groups of points, apart in both values: M = -log 2.
%! img = zeros(8, 8, 8);
%! img(:, :, 5:8) = 10;
%! pts = [4 4 2; 4 4 2; 4 4 7; 4 4 7];
%! m = MutualInfo(pts, [0.5; 0.5; 3.5; 3.5], img, [0 0 0], 16, [0 0 0], [1 1 1], [1; 1; 1; 1]);
%! assert(m, -log(2), 1e-15);
%!test
%! img = reshape(0.37 * (0:59), 5, 4, 3);
%! pts = [2.1 2.5 1.9; 3.4 1.2 2.2; 1.7 3.3 3.1];
%! [m, dx] = MutualInfo(pts, [5.5; 9.1; 2.2], img, [0 0 0], 16, [0 0 0], [1 1 1], [1; 1; 1]);
%! assert(MutualInfo(pts, [5.5; 9.1; 2.2], img, [0 0 0], 16, [0 0 0], [1 1 1], [1; 1; 1]), m);
%! assert(size(dx), [3 1]);
%!test
%! setenv('CUBETOOLS_THREADS', '0');
%! unwind_protect
%!   fail('MutualInfo([1 2 3], 1, zeros(4, 4, 4), [0 0 0], 8, [0 0 0], [1 1 1], 1)', 'CUBETOOLS_THREADS must be a whole number from 1 to 1024');
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%!test
%! pts = 1 + 18 * rand(20000, 3); img = 20 * rand(20, 20, 20); ref = 20 * rand(20000, 1); w = rand(20000, 1);
%! [a{1:4}] = MutualInfo(pts, ref, img, [0 0 0], 20, [0 0 0], [1 1 1], w);
%! setenv('CUBETOOLS_THREADS', '8');
%! unwind_protect
%!   [b{1:4}] = MutualInfo(pts, ref, img, [0 0 0], 20, [0 0 0], [1 1 1], w);
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%! assert(isequal(a, b));
%!error <takes 8 inputs> MutualInfo(1, 2, 3)
%!error <nbins must be a whole number from 1 to 1024> MutualInfo([1 2 3], 1, ones(2, 2, 2), [0 0 0], 0.5, [0 0 0], [1 1 1], 1)
