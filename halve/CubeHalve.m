% CubeHalve  One level down a pyramid: smooth and keep every second voxel.
%
%   H = CubeHalve(V, AXES)
%
%   Along each axis that AXES asks for, in the order x, y, z: V filtered by
%   [1 4 6 4 1] / 16 with the border voxel repeated outward, then every
%   second voxel kept from the first, so that voxel i of H lies at voxel
%   2 i - 1 of V along that axis. Each result is
%   (((v(2i-3) + v(2i+1)) + 4 (v(2i-2) + v(2i))) + 6 v(2i-1)) / 16
%   (1-based, indices clamped into the axis), each operation rounded on its
%   own in that order, so H has the same bits on every machine. The
%   registration's pyramid (register_volumes) halves its volumes with it.
%
%   Inputs (real, non-sparse double arrays):
%     V       X x Y x Z volume (X x Y is one slice thick). NaN and Inf
%             pass through the sums as IEEE arithmetic takes them.
%     AXES    3 values, 1 to halve that axis (x, y, z), 0 to keep it; an
%             axis of one voxel is kept either way.
%
%   Output:
%     H       double: ceil(X / 2) voxels along a halved x, X along a kept
%             one, and so on; as many dimensions as V.
%
%   Threads: one, the calling thread, unless CUBETOOLS_THREADS asks for
%   more, e.g. setenv('CUBETOOLS_THREADS', '16'): at most that many threads
%   share each call (small calls stay on one). Every output has the same
%   bits with any number of threads. unsetenv('CUBETOOLS_THREADS') goes
%   back to one.
%   The threads that a call starts wait, asleep, for the next call;
%   clear CubeHalve (or clear mex) joins them.
%
%   Errors, by identifier:
%     CubeHalve:tooFewInputs    fewer than 2 inputs
%     CubeHalve:tooManyOutputs  more than 1 output
%     CubeHalve:badInput        more than 2 inputs, an input of the wrong
%                               class (not a real, non-sparse double array),
%                               V with more than 3 dimensions, AXES with
%                               fewer than 3 values or one that is not 0
%                               or 1
%     CubeHalve:tooLarge        an extent, or the element count, beyond
%                               2^31 - 1
%     CubeHalve:badThreads      CUBETOOLS_THREADS is set to anything but a
%                               whole number from 1 to 1024
%     CubeHalve:outOfMemory     memory could not be had
%     CubeHalve:internal        an unexpected failure (please report it)
%
%   Example:
%     v = rand(40, 30, 9);
%     h = CubeHalve(v, [1 1 0]);   % 20 x 15 x 9
%     size(CubeHalve(h, [1 1 1]))  % 10 x 8 x 5
%
%   See also CubePrefilter, register_volumes.

%!test
%! v = reshape(1:60, 5, 4, 3);
%! h = CubeHalve(v, [1 0 0]);
%! assert(size(h), [3 4 3]);
%! assert(h(2, 1, 1), (((1 + 5) + 4 * (2 + 4)) + 6 * 3) / 16);
%! assert(h(1, 1, 1), (((1 + 3) + 4 * (1 + 2)) + 6 * 1) / 16);
%!test
%! assert(CubeHalve(7, [1 1 1]), 7);
%! assert(size(CubeHalve(ones(4, 5), [1 1 1])), [2 3]);
%!test
%! v = rand(60, 50, 40);
%! a = CubeHalve(v, [1 1 1]);
%! setenv('CUBETOOLS_THREADS', '8');
%! unwind_protect
%!   b = CubeHalve(v, [1 1 1]);
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%! assert(isequal(a, b));
%!error <takes 2 inputs> CubeHalve(ones(3))
%!error <AXES must hold 0> CubeHalve(ones(3), [1 2 0])
