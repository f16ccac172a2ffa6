function prefilter_bench(rounds)
% CubePrefilter and CubeHalve against the Octave code they replace
% (tests/octave's spline_coefficients_reference and halve_volume_reference)
% on the 1 mm brain (ch2bet, 181 x 217 x 181), on one thread and on 13, in
% alternation within one process: module, Octave code, module, ... The
% figure is the median of the pairwise ratios (Octave's time over the
% module's). Beside them the host's floor for one output of that size
% (NullOutputs: created and returned, nothing computed), which Octave copies
% when a module returns it.
  if nargin < 1
    rounds = 11;
  end
  f = double(nifti_read('/usr/share/mricron/templates/ch2bet.nii.gz'));
  printf('%d x %d x %d voxels, %d rounds in alternation\n', size(f), rounds);
  assert(isequal(CubePrefilter(f), spline_coefficients_reference(f)));
  assert(isequal(CubeHalve(f, [1 1 1]), halve_volume_reference(f, true(1, 3))));
  cases = {'CubePrefilter', @() CubePrefilter(f), @() spline_coefficients_reference(f); ...
           'CubeHalve [1 1 1]', @() CubeHalve(f, [1 1 1]), @() halve_volume_reference(f, true(1, 3))};
  host = zeros(rounds, 1);
  for r = 1:rounds
    host(r) = timeit(@() NullOutputs(numel(f)));
  end
  printf('host floor, one output of %d doubles: median %.4f s\n', numel(f), median(host));
  for threads = [1 13]
    setenv('CUBETOOLS_THREADS', sprintf('%d', threads));
    for c = 1:rows(cases)
      ours = zeros(rounds, 1);
      theirs = zeros(rounds, 1);
      for r = 1:rounds
        ours(r) = timeit(cases{c, 2});
        theirs(r) = timeit(cases{c, 3});
      end
      ratio = theirs ./ ours;
      printf('%-18s %2d thread(s): module median %.4f s (%.4f to %.4f), Octave code %.4f s: %.1f times faster (pairs %.1f to %.1f)\n', ...
             cases{c, 1}, threads, median(ours), min(ours), max(ours), median(theirs), median(ratio), min(ratio), ...
             max(ratio));
    end
  end
  unsetenv('CUBETOOLS_THREADS');
end

function t = timeit(f)
  t0 = tic;
  x = f();
  t = toc(t0);
end
