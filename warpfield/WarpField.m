% WarpField  A B-spline deformation at every voxel: displacement, Jacobian
% determinant, and the image it warps.
%
%   U = WarpField(N, C, DOFF, DSC)
%   [U, J] = WarpField(N, C, DOFF, DSC)
%   [U, J, R] = WarpField(N, C, DOFF, DSC, IMAGE, IOFF, ISC)
%   [U, J, R] = WarpField(N, C, DOFF, DSC, IMAGE, IOFF, ISC, A)
%   [U, J, R] = WarpField([FIRST; LAST], ...)
%
%   The voxels x of an N(1) x N(2) x N(3) grid, at world coordinates
%   (i, j, k) = 1..N along each axis, in memory order (x fastest), go
%   through the deformation u with coefficients C; the outputs have the
%   same bits, with far less memory and time, as
%
%     [i, j, k] = ndgrid(1:N(1), 1:N(2), 1:N(3));  P = [i(:) j(:) k(:)];
%     [U, ~, ~, gx, gy, gz] = CubeSample(P, C, DOFF, DSC);
%     a11 = 1 + gx(:,1)/DSC(1); a12 = gy(:,1)/DSC(2); a13 = gz(:,1)/DSC(3);
%     a21 = gx(:,2)/DSC(1); a22 = 1 + gy(:,2)/DSC(2); a23 = gz(:,2)/DSC(3);
%     a31 = gx(:,3)/DSC(1); a32 = gy(:,3)/DSC(2); a33 = 1 + gz(:,3)/DSC(3);
%     J = reshape(a11.*(a22.*a33 - a23.*a32) - a12.*(a21.*a33 - a23.*a31) ...
%                 + a13.*(a21.*a32 - a22.*a31), N);
%     q = P + U;                                % then A, when given:
%     q(:, a) = ((q(:,1)*A(a,1) + q(:,2)*A(a,2)) + q(:,3)*A(a,3)) + A(a,4)
%     R = reshape(CubeSample(q, IMAGE, IOFF, ISC), N);
%
%   J is the determinant of I + du/dx in world units: at most 0 where the
%   deformation folds. The gradient work is done only when J is asked for.
%
%   Inputs (real, non-sparse double arrays):
%     N       3 whole numbers from 1: the voxels along x, y and z; or
%             2 x 3, [FIRST; LAST]: the box of the voxels from FIRST to
%             LAST (whole numbers from 1, FIRST <= LAST along each axis),
%             each with the bits it has in the whole grid's outputs; the
%             outputs then have the box's size.
%     C       X x Y x Z x 3 deformation coefficients (components x, y, z),
%             as CubeSample's VOL.
%     DOFF, DSC
%             3 values each: the deformation grid's origin and step per
%             axis, as CubeSample's OFFSET and SCALE.
%     IMAGE   X' x Y' x Z' image coefficients.
%     IOFF, ISC
%             3 values each: the image grid's origin and step per axis.
%     A       optional: 3 x 4, or 4 x 4 with the last row 0 0 0 1, the
%             affine from the voxels' world to the image's.
%
%   Outputs:
%     U       prod(N) x 3: the displacement u(x), one row a voxel.
%     J       N(1) x N(2) x N(3): det(I + du/dx).
%     R       N(1) x N(2) x N(3): IMAGE sampled at x + u(x), or A(x + u(x)).
%
%   Threads: one, the calling thread, unless CUBETOOLS_THREADS asks for
%   more, e.g. setenv('CUBETOOLS_THREADS', '16'): at most that many threads
%   share each call (small calls stay on one). Every output has the same
%   bits with any number of threads. unsetenv('CUBETOOLS_THREADS') goes
%   back to one.
%   The threads that a call starts wait, asleep, for the next call;
%   clear WarpField (or clear mex) joins them.
%
%   Errors, by identifier:
%     WarpField:tooFewInputs    fewer than 4 inputs
%     WarpField:tooManyInputs   more than 8 inputs
%     WarpField:tooManyOutputs  more than 3 outputs, or R without IMAGE
%     WarpField:badInput        5 or 6 inputs (IMAGE without IOFF and ISC),
%                               an input of the wrong class (not a real,
%                               non-sparse double array), N not 3 whole
%                               numbers from 1 (or a box with FIRST >
%                               LAST), C not X x Y x Z x 3, DOFF,
%                               DSC, IOFF or ISC with fewer than 3 values,
%                               an empty IMAGE axis, A of another size or
%                               not affine
%     WarpField:tooLarge        more than (2^31 - 1) / 3 voxels, or an
%                               extent or node count beyond 2^31 - 1
%     WarpField:badThreads      CUBETOOLS_THREADS is set to anything but a
%                               whole number from 1 to 1024
%     WarpField:outOfMemory     memory could not be had
%     WarpField:internal        an unexpected failure (please report it)
%
%   Example:
%     C = 0.5 * randn(9, 9, 9, 3);          % control points every 4 voxels
%     img = rand(20, 20, 20);
%     [U, J, R] = WarpField([20 20 20], C, [-7 -7 -7], [4 4 4], img, [0 0 0], [1 1 1]);
%     nnz(J <= 0)                          % voxels where it folds
%
%   See also CubeSample, WarpPower, register_volumes.

%!test
%! rand('seed', 3);
%! N = [7 5 4];
%! C = 0.4 * (rand(6, 5, 5, 3) - 0.5);
%! img = rand(9, 8, 7);
%! [i, j, k] = ndgrid(1:N(1), 1:N(2), 1:N(3));
%! P = [i(:) j(:) k(:)];
%! [u, ~, ~, gx, gy, gz] = CubeSample(P, C, [-3 -3 -3], [2 2 2]);
%! s = [2 2 2];
%! a11 = 1 + gx(:,1)/s(1); a12 = gy(:,1)/s(2); a13 = gz(:,1)/s(3);
%! a21 = gx(:,2)/s(1); a22 = 1 + gy(:,2)/s(2); a23 = gz(:,2)/s(3);
%! a31 = gx(:,3)/s(1); a32 = gy(:,3)/s(2); a33 = 1 + gz(:,3)/s(3);
%! det = reshape(a11.*(a22.*a33 - a23.*a32) - a12.*(a21.*a33 - a23.*a31) + a13.*(a21.*a32 - a22.*a31), N);
%! r = reshape(CubeSample(P + u, img, [0 0 0]), N);
%! [U, J, R] = WarpField(N, C, [-3 -3 -3], [2 2 2], img, [0 0 0], [1 1 1]);
%! assert(isequal(U, u) && isequal(J, det) && isequal(R, r));
%!test
%! C = 0.3 * randn(7, 6, 6, 3);
%! [U, J] = WarpField([9 8 7], C, [-4 -4 -4], [2 2 2]);
%! [u, j] = WarpField([2 3 4; 6 8 7], C, [-4 -4 -4], [2 2 2]);
%! box = reshape(1:504, 9, 8, 7)(2:6, 3:8, 4:7);
%! assert(isequal(u, U(box(:), :)) && isequal(j, J(2:6, 3:8, 4:7)));
%!error <takes 4, 7 or 8 inputs> WarpField([2 2 2], zeros(4, 4, 4, 3), [0 0 0])
%!error <needs Image> [a, b, c] = WarpField([2 2 2], zeros(4, 4, 4, 3), [0 0 0], [1 1 1])
