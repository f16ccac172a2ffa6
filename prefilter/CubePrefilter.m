% CubePrefilter  The cubic B-spline coefficients that interpolate a volume.
%
%   C = CubePrefilter(V)
%
%   C holds the coefficients of the cubic B-spline that passes through
%   every voxel of V: CubeSample(P, C, [0 0 0]) and BinPower with image C
%   give V(i, j, k) at the node P = [i j k] (to about 1e-15 relative) and
%   interpolate smoothly between nodes. V itself used as coefficients would
%   give a smoothed image instead. spline_coefficients (registration/)
%   calls it for an image of any real class.
%
%   Input:
%     V       X x Y x Z real, non-sparse double array (X x Y is one slice
%             thick, a vector one line), every value finite.
%
%   Output:
%     C       double, the size of V.
%
%   Border: CubeSample and BinPower repeat the edge coefficients outward,
%   so C solves the interpolation equations with that border: along each
%   axis (c(k-1) + 4 c(k) + c(k+1)) / 6 = v(k), with c(0) = c(1) and
%   c(n+1) = c(n). This is the half-sample symmetric boundary of the
%   recursive prefilter, applied along z, then y, then x (axes of one node
%   are left as they are): gain 6, one causal pass from the first node
%   started by the sum of 40 terms of the symmetric extension (whole
%   periods, divided by 1 - z^(2n), on lines of 20 nodes or fewer), and one
%   anticausal pass from the last, with the pole z = sqrt(3) - 2. Each
%   operation is rounded on its own in that order, so C has the same bits
%   on every machine.
%
%   Threads: one, the calling thread, unless CUBETOOLS_THREADS asks for
%   more, e.g. setenv('CUBETOOLS_THREADS', '16'): at most that many threads
%   share each call (small calls stay on one). Every output has the same
%   bits with any number of threads. unsetenv('CUBETOOLS_THREADS') goes
%   back to one.
%   The threads that a call starts wait, asleep, for the next call;
%   clear CubePrefilter (or clear mex) joins them.
%
%   Errors, by identifier:
%     CubePrefilter:tooFewInputs    no input
%     CubePrefilter:tooManyOutputs  more than 1 output
%     CubePrefilter:badInput        more than 1 input, V of the wrong class
%                                   (not a real, non-sparse double array),
%                                   V with more than 3 dimensions, a NaN or
%                                   infinite value in V (the message names
%                                   the first, by linear index)
%     CubePrefilter:tooLarge        an extent, or the element count, beyond
%                                   2^31 - 1
%     CubePrefilter:badThreads      CUBETOOLS_THREADS is set to anything but
%                                   a whole number from 1 to 1024
%     CubePrefilter:outOfMemory     memory could not be had
%     CubePrefilter:internal        an unexpected failure (please report it)
%
%   Example:
%     f = rand(20, 30, 10);
%     c = CubePrefilter(f);
%     [i, j, k] = ndgrid(1:20, 1:30, 1:10);
%     max(abs(CubeSample([i(:) j(:) k(:)], c, [0 0 0]) - f(:)))   % about 1e-16
%
%   See also spline_coefficients, CubeSample, BinPower.

%!test
%! f = reshape(0.37 * (0:59), 5, 4, 3);
%! c = CubePrefilter(f);
%! [i, j, k] = ndgrid(1:5, 1:4, 1:3);
%! assert(CubeSample([i(:) j(:) k(:)], c, [0 0 0]), f(:), 1e-13);
%!test
%! assert(CubePrefilter(7), 7);
%! assert(CubePrefilter(zeros(0, 3)), zeros(0, 3));
%!test
%! f = rand(30, 20, 10);
%! a = CubePrefilter(f);
%! setenv('CUBETOOLS_THREADS', '8');
%! unwind_protect
%!   b = CubePrefilter(f);
%! unwind_protect_cleanup
%!   unsetenv('CUBETOOLS_THREADS');
%! end_unwind_protect
%! assert(isequal(a, b));
%!error <takes 1 input> CubePrefilter()
%!error <V must be finite> CubePrefilter([1 NaN 3])
%!error <at most 3 dimensions> CubePrefilter(ones(2, 2, 2, 2))
