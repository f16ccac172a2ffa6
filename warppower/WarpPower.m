% WarpPower  Binned power measure through a B-spline deformation, and its gradient.
%
%   M = WarpPower(PTS, C, DOFF, DSC, REF, IMAGE, RANGE, IOFF, ISC, P, W)
%   [M, G] = WarpPower(PTS, C, DOFF, DSC, REF, IMAGE, RANGE, IOFF, ISC, P, W)
%   [M, G] = WarpPower(..., W, A)
%
%   One call for the chain of CubeSample, BinPower and CoefScatter, with
%   their bits: the deformation u (coefficients C) is sampled at the points
%   PTS, the image at A(PTS + u), and M is BinPower's measure there against
%   REF; G is its exact gradient with respect to C. The same M and G, bit
%   for bit, as
%
%     u = CubeSample(PTS, C, DOFF, DSC);
%     q = PTS + u;                              % then A, when given:
%     q(:, a) = ((q(:,1)*A(a,1) + q(:,2)*A(a,2)) + q(:,3)*A(a,3)) + A(a,4)
%     [M, dx, dy, dz] = BinPower(q, REF, IMAGE, RANGE, 0, IOFF, ISC, P, W);
%     e = [W.*dx/ISC(1), W.*dy/ISC(2), W.*dz/ISC(3)];
%     d(:, a) = (e(:,1)*A(1,a) + e(:,2)*A(2,a)) + e(:,3)*A(3,a)   % d = e without A
%     [~, S, B] = CubeSample(PTS, C, DOFF, DSC, 'stencils');
%     G = reshape(CoefScatter(d, S, B, [size(C,1) size(C,2) size(C,3)], 'stencils'), size(C));
%
%   but no N x 3 array is made: the points go through in slices of 2^16,
%   about 9 MB of scratch on one thread and 19 MB plus a quarter of a MB a
%   thread on more, whatever N is.
%
%   Inputs (real, non-sparse double arrays):
%     PTS     N x 3 points in world coordinates.
%     C       X x Y x Z x 3 deformation coefficients (components x, y, z).
%     DOFF, DSC
%             3 values each: the deformation grid's origin and step per
%             axis, as CubeSample's OFFSET and SCALE.
%     REF     N reference values.
%     IMAGE   X' x Y' x Z' image coefficients.
%     RANGE   at least 3 values, as BinPower's: RANGE(1) the lower bin edge
%             of the sampled values, RANGE(3) that of the reference values.
%     IOFF, ISC
%             3 values each: the image grid's origin and step per axis.
%     P       the power (its first element).
%     W       N weights, one per point, or one weight for every point.
%     A       optional: 3 x 4, or 4 x 4 with the last row 0 0 0 1, the
%             affine from the points' world to the image's; without it no
%             affine step is taken.
%
%   Outputs:
%     M       1 x 1: the measure.
%     G       X x Y x Z x 3: dM/dC.
%
%   Threads: one, the calling thread, unless CUBETOOLS_THREADS asks for
%   more, e.g. setenv('CUBETOOLS_THREADS', '16'). Every output has the same
%   bits with any number of threads.
%   The threads that a call starts wait, asleep, for the next call;
%   clear WarpPower (or clear mex) joins them.
%
%   Errors, by identifier:
%     WarpPower:tooFewInputs    fewer than 11 inputs
%     WarpPower:tooManyInputs   more than 12 inputs
%     WarpPower:tooManyOutputs  more than 2 outputs
%     WarpPower:badInput        an input of the wrong class (not a real,
%                               non-sparse double array), PTS with fewer
%                               than 3 columns, C not X x Y x Z x 3, REF or
%                               W with fewer than N values (W with one value
%                               weighs every point), RANGE with fewer
%                               than 3, P with none, DOFF, DSC, IOFF or ISC
%                               with fewer than 3, an empty IMAGE axis, A
%                               of another size or not affine
%     WarpPower:tooLarge        more than (2^31 - 1) / 36 points, or an
%                               extent or node count beyond 2^31 - 1
%     WarpPower:badThreads      CUBETOOLS_THREADS is set to anything but a
%                               whole number from 1 to 1024
%     WarpPower:outOfMemory     memory could not be had
%     WarpPower:internal        an unexpected failure (please report it)
%
%   Example:
%     img = rand(20, 20, 20) * 10;
%     [i, j, k] = ndgrid(3:18);  pts = [i(:) j(:) k(:)];
%     C = 0.1 * randn(8, 8, 8, 3);  % control points every 3 voxels
%     ref = CubeSample(pts + 0.3, img, [0 0 0]);
%     [m, G] = WarpPower(pts, C, [-5 -5 -5], [3 3 3], ref, img, [0 0 0], [0 0 0], [1 1 1], 2, ones(size(ref)));
%
%   See also CubeSample, BinPower, CoefScatter.

%!test
%! img = reshape(mod(0:215, 7) * 1.3, 6, 6, 6);
%! pts = [2.1 2.5 3.9; 3.4 4.2 2.2; 4 4 4];
%! C = reshape(0.05 * (1:192), 4, 4, 4, 3);
%! ref = [1; 2; 3]; w = [1; 0.5; 2];
%! [m, G] = WarpPower(pts, C, [-1 -1 -1], [2 2 2], ref, img, [0 0 0], [0 0 0], [1 1 1], 1.5, w);
%! u = CubeSample(pts, C, [-1 -1 -1], [2 2 2]);
%! [m3, dx, dy, dz] = BinPower(pts + u, ref, img, [0 0 0], 0, [0 0 0], [1 1 1], 1.5, w);
%! [~, W, K] = CubeSample(pts, C, [-1 -1 -1], [2 2 2]);
%! G3 = CoefScatter([w.*dx, w.*dy, w.*dz], W, K, 64);
%! assert(isequal(m, m3) && isequal(G(:), G3(:)));
%!error <takes 11 or 12 inputs> WarpPower(1, 2, 3)
