% CubeSample  Sample a tricubic B-spline coefficient volume at points.
%
%   V = CubeSample(PTS, VOL, OFFSET)
%   V = CubeSample(PTS, VOL, OFFSET, SCALE)
%   [V, S, B] = CubeSample(PTS, VOL, OFFSET, SCALE, 'stencils')
%   [V, W, K] = CubeSample(...)
%   [V, W, K, GX, GY, GZ, DW] = CubeSample(...)
%
%   Inputs (real, non-sparse double arrays):
%     PTS     N x 3 points in world coordinates, one point per row (x, y, z).
%     VOL     X x Y x Z coefficient volume, or X x Y x Z x C with C channels.
%             Node (i, j, k) (1-based, as in MATLAB) lies at the world
%             coordinate OFFSET + [i j k] .* SCALE along each axis.
%     OFFSET  3 values: the world coordinate at grid coordinate 0, per axis.
%     SCALE   3 values: the world length of one grid step per axis;
%             [1 1 1] when omitted.
%     FORM    'taps' (the default): outputs 2 and 3 are the full tap
%             table W, K; 'stencils': they are its compact form S, B, the
%             same taps in 108 bytes a point instead of 768.
%
%   Outputs:
%     V       N x C double: the spline value of each channel at each point.
%     W       64 x N double: the tap weights of each point (one column per
%             point, x fastest, then y, then z).
%     K       64 x N int32: the 0-based linear index (into one channel) of
%             each tap. W and K together are the tap table that CoefScatter
%             takes.
%     S       12 x N double, with 'stencils': each point's three axis
%             stencils, six times the cubic B-spline basis values of its
%             four x nodes (rows 1-4), y nodes (5-8) and z nodes (9-12).
%     B       3 x N int32, with 'stencils': the 0-based first node of each
%             axis (x, y, z), from -3 to the axis's extent; node j of an
%             axis (j = 0..3) is B + j clamped into [0, extent - 1]. Tap
%             n = 16 kz + 4 ky + kx has the weight
%             ((S(5 + ky) * S(1 + kx)) * S(9 + kz)) / 216, the bits of W.
%             CoefScatter takes S and B with [X Y Z] in place of M.
%     GX, GY, GZ
%             N x C double: the derivative of V along the grid axes x, y, z,
%             per grid step (divide by SCALE for world units).
%     DW      64 x 3 x N double: the derivatives of the tap weights along the
%             grid axes, per grid step.
%
%   Points outside the volume are sampled as if the border coefficients
%   were repeated outward. A NaN or infinite coordinate gives NaN values.
%   Gradients are computed only when at least four outputs are requested.
%
%   Threads: one, the calling thread, unless CUBETOOLS_THREADS asks for
%   more, e.g. setenv('CUBETOOLS_THREADS', '16'): at most that many threads
%   share each call (small calls stay on one). Every output has the same
%   bits with any number of threads. unsetenv('CUBETOOLS_THREADS') goes
%   back to one.
%   The threads that a call starts wait, asleep, for the next call;
%   clear CubeSample (or clear mex) joins them.
%
%   Errors, by identifier:
%     CubeSample:tooFewInputs    fewer than 3 inputs ("Number of arguments
%                                must be 3")
%     CubeSample:tooManyOutputs  more than 7 outputs
%     CubeSample:badInput        an input of the wrong class (not a real,
%                                non-sparse double array), PTS with fewer
%                                than 3 columns, OFFSET or SCALE with fewer
%                                than 3 values, a volume with an empty axis,
%                                a fifth input that is text but neither
%                                'taps' nor 'stencils' (one of another class
%                                is ignored)
%     CubeSample:tooLarge        an extent, or the node count of one
%                                channel, beyond 2^31 - 1
%     CubeSample:badThreads      CUBETOOLS_THREADS is set to anything but a
%                                whole number from 1 to 1024
%     CubeSample:outOfMemory     memory could not be had
%     CubeSample:internal        an unexpected failure (please report it)
%
%   Example:
%     vol = rand(20, 20, 20);
%     pts = 1 + 18 * rand(1000, 3);
%     [v, W, K] = CubeSample(pts, vol, [0 0 0]);
%     g = CoefScatter([v v v], W, K, numel(vol));
%     [v, S, B] = CubeSample(pts, vol, [0 0 0], [1 1 1], 'stencils');
%     isequal(g, CoefScatter([v v v], S, B, size(vol), 'stencils'))   % true
%
%   See also CoefScatter, BinPower.

%!test
%! vol = zeros(6, 6, 6);
%! vol(3, 4, 2) = 1;
%! [v, W, K] = CubeSample([3 4 2], vol, [0 0 0]);
%! assert(v, 64 / 216);
%! assert(K(1:6)', int32([13 14 15 16 19 20]));
%! assert(sum(W), 1, 1e-15);
%!test
%! [~, ~, ~, gx] = CubeSample([3.5 4 2], reshape(1:216, 6, 6, 6), [0 0 0], [1 1 1]);
%! assert(gx, 1, 1e-13);
%!test
%! setenv('CUBETOOLS_THREADS', '0');
%! unwind_protect
%!   fail('CubeSample([1 2 3], zeros(4, 4, 4), [0 0 0])', 'CUBETOOLS_THREADS must be a whole number from 1 to 1024');
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%!test
%! pts = 1 + 18 * rand(9000, 3); vol = rand(20, 20, 20);
%! [a{1:7}] = CubeSample(pts, vol, [0 0 0]);
%! setenv('CUBETOOLS_THREADS', '8');
%! unwind_protect
%!   [b{1:7}] = CubeSample(pts, vol, [0 0 0]);
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%! assert(isequal(a, b));
%!test
%! pts = [1 + 18 * rand(500, 3); -5 30 2; NaN 3 4];
%! vol = rand(20, 21, 22, 2);
%! [v, W, K, gx] = CubeSample(pts, vol, [0.5 0 1], [1 2 0.5]);
%! [u, S, B, hx] = CubeSample(pts, vol, [0.5 0 1], [1 2 0.5], 'stencils');
%! bits = @(a) typecast(a(:), 'uint64');  % the NaN point's too
%! assert(isequal(bits(v), bits(u)) && isequal(bits(gx), bits(hx)));
%! assert(size(S), [12 502]);
%! assert(class(B), 'int32');
%! y = randn(502, 3);
%! assert(isequal(bits(CoefScatter(y, W, K, 20 * 21 * 22)), bits(CoefScatter(y, S, B, [20 21 22], 'stencils'))));
%!error <Number of arguments must be 3> CubeSample(1, 2)
%!error <the fifth input must be 'taps' or 'stencils'> CubeSample([1 2 3], zeros(4, 4, 4), [0 0 0], [1 1 1], 'stencil')
%!error <pts must be a real> CubeSample(single([1 2 3]), zeros(4, 4, 4), [0 0 0])
%!error <at most 7 outputs> [a, b, c, d, e, f, g, h] = CubeSample([1 2 3], zeros(4, 4, 4), [0 0 0]);
