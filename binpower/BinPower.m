% BinPower  Binned power measure of a sampled image against reference values.
%
%   M = BinPower(PTS, REF, IMAGE, RANGE, NOBINS, OFFSET, SCALE, P, W)
%   [M, DX, DY, DZ] = BinPower(...)
%
%   Samples the cubic B-spline coefficient volume IMAGE at the points PTS
%   (value s_j and its gradient), places s_j and the reference value REF(j)
%   on unit-width bins, spreads each over four bins with the cubic B-spline
%   basis, and sums the basis-weighted mean of |bin distance|^P over the
%   4 x 4 bin pairs, times W(j) / N, into the scalar M.
%
%   Inputs (real, non-sparse double arrays):
%     PTS     N x 3 points in world coordinates.
%     REF     N reference values.
%     IMAGE   X x Y x Z image coefficients (X x Y is one slice thick).
%     RANGE   at least 3 values: RANGE(1) is the lower bin edge of the
%             sampled values, RANGE(3) that of the reference values
%             (RANGE(2) is not used).
%     NOBINS  not used; any value (it holds its place).
%     OFFSET, SCALE
%             3 values each: grid origin and grid step per axis, as for
%             CubeSample.
%     P       the power (its first element).
%     W       N weights, one per point, or one weight for every point.
%
%   Outputs:
%     M       1 x 1: the measure.
%     DX, DY, DZ
%             N x 1: per point, the derivative of its unweighted term with
%             respect to the sampled value, times the gradient of the
%             sampled value along the grid axis x, y or z, per grid step.
%             Multiply by W and divide by SCALE for the derivative of M with
%             respect to the world coordinates of the point.
%
%   The pair weights |i|^P are correctly rounded (our own pow, not the C
%   library's), so M and the derivatives have the same bits on every
%   machine and system.
%
%   A value with no bin within 32 bits (NaN, Inf, |value| beyond 2^31) makes
%   that point's derivatives NaN and M NaN. With a lower edge that is not a
%   whole number, each value is shifted by its edge before it is split into
%   bin and fraction, so equal values share a bin and M is continuous.
%
%   Threads: one, the calling thread, unless CUBETOOLS_THREADS asks for
%   more, e.g. setenv('CUBETOOLS_THREADS', '16'): at most that many threads
%   share each call (small calls stay on one). Every output has the same
%   bits with any number of threads. unsetenv('CUBETOOLS_THREADS') goes
%   back to one.
%   The threads that a call starts wait, asleep, for the next call;
%   clear BinPower (or clear mex) joins them.
%
%   Errors, by identifier:
%     BinPower:tooFewInputs    fewer than 6 inputs ("Number of arguments must
%                              be 6"), or 6 to 8 (all 9 are needed)
%     BinPower:tooManyOutputs  more than 4 outputs
%     BinPower:badInput        an input of the wrong class (not a real,
%                              non-sparse double array), PTS with fewer than
%                              3 columns, REF or W with fewer than N values
%                              (W with one value weighs every point),
%                              RANGE with fewer than 3, P with none, OFFSET
%                              or SCALE with fewer than 3, an empty IMAGE axis
%                              or an IMAGE with no data (an empty 4th extent)
%     BinPower:tooLarge        more than (2^31 - 1) / 36 points, or an extent
%                              or node count beyond 2^31 - 1
%     BinPower:badThreads      CUBETOOLS_THREADS is set to anything but a
%                              whole number from 1 to 1024
%     BinPower:outOfMemory     memory could not be had
%     BinPower:internal        an unexpected failure (please report it)
%
%   Example:
%     img = rand(20, 20, 20) * 10;
%     pts = 2 + 16 * rand(1000, 3);
%     ref = CubeSample(pts + 0.3, img, [0 0 0]);
%     [m, dx, dy, dz] = BinPower(pts, ref, img, [0 0 0], 0, [0 0 0], [1 1 1], 2, ones(1000, 1));
%
%   See also CubeSample, CoefScatter.

%!test
%! m = BinPower([2 3 4; 3 3 3], [0; 0], zeros(6, 6, 6), [0 0 0], 0, [0 0 0], [1 1 1], 2, [1; 1]);
%! assert(m, 24 / 36, 1e-15);
%!test
%! img = reshape(0.37 * (0:59), 5, 4, 3);
%! pts = [2.1 2.5 1.9; 3.4 1.2 2.2];
%! [m, dx] = BinPower(pts, [5.5; 9.1], img, [0 0 0], 0, [0 0 0], [1 1 1], 2, [1; 1]);
%! assert(BinPower(pts, [5.5; 9.1], img, [0 0 0], 0, [0 0 0], [1 1 1], 2, [1; 1]), m);
%! assert(size(dx), [2 1]);
%!test
%! setenv('CUBETOOLS_THREADS', '0');
%! unwind_protect
%!   fail('BinPower([1 2 3], 1, zeros(4, 4, 4), [0 0 0], 0, [0 0 0], [1 1 1], 2, 1)', 'CUBETOOLS_THREADS must be a whole number from 1 to 1024');
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%!test
%! pts = 1 + 18 * rand(9000, 3); img = 20 * rand(20, 20, 20); ref = 20 * rand(9000, 1); w = rand(9000, 1);
%! [a{1:4}] = BinPower(pts, ref, img, [0 0 0], 0, [0 0 0], [1 1 1], 1.5, w);
%! setenv('CUBETOOLS_THREADS', '8');
%! unwind_protect
%!   [b{1:4}] = BinPower(pts, ref, img, [0 0 0], 0, [0 0 0], [1 1 1], 1.5, w);
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%! assert(isequal(a, b));
%!error <Number of arguments must be 6> BinPower(1, 2, 3)
%!error <takes 9 inputs> BinPower([1 2 3], 1, ones(2, 2, 2), [0 0 0], 0, [0 0 0], [1 1 1])
