% CoefScatter  Carry per-point values back onto B-spline coefficients.
%
%   G = CoefScatter(Y, W, K, M)
%   G = CoefScatter(Y, S, B, [X Y Z], 'stencils')
%
%   The transpose of sampling: for every coefficient i and component c,
%   G(i, c) is the sum of W(n, p) * Y(p, c) over all taps n of all points p
%   with K(n, p) == i - 1. So with [v, W, K] = CubeSample(pts, vol, offset),
%   G(:, c) is the gradient of sum(v .* Y(:, c)) with respect to vol(:).
%
%   Inputs:
%     Y   N x 3 double: a three-component value per point (columns after
%         the third are ignored).
%     W   64 x N double: tap weights, as CubeSample returns them.
%     K   64 x N int32: 0-based tap indices, each in [0, M).
%     M   double: the number of coefficients, numel of one channel of the
%         sampled volume. Its first element is read, truncated toward zero
%         (2.9 gives 2); any elements after it are not read, so [27.9 -5 NaN]
%         is 27.
%     S, B  the same taps in CubeSample's compact form ('stencils'):
%         12 x N double stencils and 3 x N int32 first nodes, each in
%         [-3, extent of its axis].
%     [X Y Z]  with S and B: the extents of one channel of the sampled
%         volume (M = X*Y*Z), whole numbers from 1 (elements after the
%         third are not read, so size(C) of an X x Y x Z x 3 C will do).
%     'stencils'  the text that asks for the compact form; without it the
%         table is W and K and the fourth input is M, whatever its size.
%         Only this exact text selects it: any other fifth input is
%         ignored, as are inputs after the fifth.
%
%   Both forms of the table give the same bits; the compact one reads a
%   seventh of the memory, which is what a registration keeps between
%   evaluations.
%
%   Output:
%     G   M x 3 double; reshape(G, [size(vol) 3]) is an X x Y x Z x 3
%         coefficient volume, component c in channel c.
%
%   Sums run over the taps in storage order, so the result is the same to
%   the bit on every machine.
%
%   Threads: one, the calling thread, unless CUBETOOLS_THREADS asks for
%   more, e.g. setenv('CUBETOOLS_THREADS', '16'): at most that many threads
%   share each call (small calls stay on one). Every output has the same
%   bits with any number of threads. unsetenv('CUBETOOLS_THREADS') goes
%   back to one.
%   The threads that a call starts wait, asleep, for the next call;
%   clear CoefScatter (or clear mex) joins them.
%
%   Errors, by identifier:
%     CoefScatter:tooFewInputs    fewer than 4 inputs
%     CoefScatter:tooManyOutputs  more than 1 output
%     CoefScatter:badInput        an input of the wrong class (Y, W, S, M
%                                 and [X Y Z] real, non-sparse double; K
%                                 and B int32), too few elements (3N in Y,
%                                 64N in W and K, 12N in S, 3N in B, 3 in
%                                 [X Y Z]), M not finite or below 0,
%                                 [X Y Z] not whole numbers from 1; a
%                                 compact table without 'stencils' (too
%                                 few elements for W, and the message says
%                                 so), a full one (64 rows) with it
%     CoefScatter:tooLarge        3M or 64N (12N) beyond 2^31 - 1
%     CoefScatter:badTapIndex     a tap index outside [0, M), or a first
%                                 node outside [-3, extent]; the message
%                                 names the first by tap (axis) and point,
%                                 counted from 1
%     CoefScatter:badThreads      CUBETOOLS_THREADS is set to anything but a
%                                 whole number from 1 to 1024
%     CoefScatter:outOfMemory     memory could not be had
%     CoefScatter:internal        an unexpected failure (please report it)
%
%   Example:
%     vol = rand(16, 16, 16, 3);
%     pts = 1 + 14 * rand(500, 3);
%     [v, W, K] = CubeSample(pts, vol, [0 0 0]);
%     y = randn(500, 3);
%     g = reshape(CoefScatter(y, W, K, 16^3), size(vol));  % d sum(v(:).*y(:)) / d vol
%     [~, S, B] = CubeSample(pts, vol, [0 0 0], [1 1 1], 'stencils');
%     isequal(g(:), reshape(CoefScatter(y, S, B, [16 16 16], 'stencils'), [], 1))  % true
%
%   See also CubeSample, BinPower.

%!test
%! g = CoefScatter([1 2 3], 0.5 * ones(64, 1), int32(mod(0:63, 2))', 2);
%! assert(g, [16 32 48; 16 32 48]);
%!test
%! vol = rand(5, 4, 3);
%! pts = 1 + 3 * rand(20, 3);
%! y = rand(20, 3);
%! [v, W, K] = CubeSample(pts, vol, [0 0 0]);
%! g = CoefScatter(y, W, K, numel(vol));
%! assert(vol(:)' * g, v' * y, 1e-12);
%!test
%! setenv('CUBETOOLS_THREADS', '0');
%! unwind_protect
%!   fail('CoefScatter([1 2 3], zeros(64, 1), zeros(64, 1, ''int32''), 1)', 'CUBETOOLS_THREADS must be a whole number from 1 to 1024');
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%!test
%! [~, W, K] = CubeSample(1 + 18 * rand(9000, 3), rand(20, 20, 20), [0 0 0]);
%! y = rand(9000, 3);
%! a = CoefScatter(y, W, K, 8000);
%! setenv('CUBETOOLS_THREADS', '8');
%! unwind_protect
%!   b = CoefScatter(y, W, K, 8000);
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%! assert(isequal(a, b));
%!test
%! [~, S, B] = CubeSample([2 3 4; 9 1 1], zeros(5, 4, 6), [0 0 0], [1 1 1], 'stencils');
%! g = CoefScatter([1 2 3; 4 5 6], S, B, [5 4 6], 'stencils');
%! assert(size(g), [120 3]);
%! assert(sum(g), [5 7 9], 1e-12);
%!test
%! [~, W, K] = CubeSample([2 3 4; 9 1 1], zeros(5, 4, 6), [0 0 0]);
%! y = [1 2 3; 4 5 6];
%! assert(isequal(CoefScatter(y, W, K, [120.9 -5 NaN]), CoefScatter(y, W, K, 120)));
%!error <outside \[-3, 4\]> CoefScatter([1 2 3], ones(12, 1), int32([0; 5; 0]), [5 4 6], 'stencils')
%!error <the compact one> CoefScatter([1 2 3], ones(12, 1), int32([0; 0; 0]), [5 4 6])
%!error <the compact one> CoefScatter([1 2 3], ones(12, 1), int32([0; 0; 0]), [5 4 6], 'taps')
%!test
%! [~, W, K] = CubeSample([2 3 4; 9 1 1], zeros(5, 4, 6), [0 0 0]);
%! y = [1 2 3; 4 5 6];
%! assert(isequal(CoefScatter(y, W, K, 120, 'taps'), CoefScatter(y, W, K, 120)));
%!error <takes 4 inputs> CoefScatter([1 2 3], ones(64, 1), int32(zeros(64, 1)))
%!error <tap 1 of point 1 is 5, outside \[0, 2\)> CoefScatter([1 2 3], ones(64, 1), int32(5 * ones(64, 1)), 2)
