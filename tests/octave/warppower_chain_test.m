function status = warppower_chain_test()
% WarpPower in the real host against the three modules chained as its help
% writes them: the same bits with and without an affine, across slices of
% points, on 1, 3 and 16 threads; the measure alone has the same bits too.
  rand('seed', 21);
  img = 20 * rand(14, 12, 10);
  C = 0.4 * (rand(7, 6, 6, 3) - 0.5);
  doff = [-6 -5 -7];
  dsc = [3 3 2.5];
  ioff = [0.5 -0.25 0];
  isc = [1 1.25 1.5];
  A = [0.98 0.07 -0.03 0.4; -0.05 1.01 0.04 -0.2; 0.02 -0.06 0.99 0.3; 0 0 0 1];
  % 2^17 + 3000 points: two whole slices and a short one.
  n = 2^17 + 3000;
  P = [ioff(1) + isc(1) * (1 + 12 * rand(n, 1)), ioff(2) + isc(2) * (1 + 10 * rand(n, 1)), ...
       ioff(3) + isc(3) * (1 + 8 * rand(n, 1))];
  ref = 25 * rand(n, 1) - 2;
  w = rand(n, 1);
  for affine = [false true]
    [m3, G3] = threeCalls(P, C, doff, dsc, ref, img, ioff, isc, w, A, affine);
    for threads = {'1', '3', '16'}
      setenv('CUBETOOLS_THREADS', threads{1});
      if affine
        [m, G] = WarpPower(P, C, doff, dsc, ref, img, [0.5 0 -0.75], ioff, isc, 1.5, w, A);
        alone = WarpPower(P, C, doff, dsc, ref, img, [0.5 0 -0.75], ioff, isc, 1.5, w, A(1:3, :));
      else
        [m, G] = WarpPower(P, C, doff, dsc, ref, img, [0.5 0 -0.75], ioff, isc, 1.5, w);
        alone = WarpPower(P, C, doff, dsc, ref, img, [0.5 0 -0.75], ioff, isc, 1.5, w);
      end
      unsetenv('CUBETOOLS_THREADS');
      what = sprintf('affine %d, %s thread(s)', affine, threads{1});
      check([what ': the measure'], isequal(m, m3) && isequal(alone, m3));
      check([what ': the gradient, of C''s size'], isequal(size(G), size(C)) && isequal(G, G3));
    end
  end
  status = check_summary();
end

function [m, G] = threeCalls(P, C, doff, dsc, ref, img, ioff, isc, w, A, affine)
  q = P + CubeSample(P, C, doff, dsc);
  if affine
    x = q;
    for a = 1:3
      q(:, a) = ((x(:, 1) * A(a, 1) + x(:, 2) * A(a, 2)) + x(:, 3) * A(a, 3)) + A(a, 4);
    end
  end
  [m, dx, dy, dz] = BinPower(q, ref, img, [0.5 0 -0.75], 0, ioff, isc, 1.5, w);
  e = [w .* dx / isc(1), w .* dy / isc(2), w .* dz / isc(3)];
  d = e;
  if affine
    for a = 1:3
      d(:, a) = (e(:, 1) * A(1, a) + e(:, 2) * A(2, a)) + e(:, 3) * A(3, a);
    end
  end
  [~, S, B] = CubeSample(P, C, doff, dsc, 'stencils');
  G = reshape(CoefScatter(d, S, B, [size(C, 1) size(C, 2) size(C, 3)], 'stencils'), size(C));
end
