function registration_bench(method, sizes, threads)
% registration_bench  The registration workload as users run it: one value
% and gradient evaluation over every voxel of 64^3, 128^3 and 256^3 fixed
% images (see registration_row), on one thread, then 128^3 on 2, 4, 8 and
% 16 threads; each row in a fresh octave-cli so that each peak is its own.
% Modules and demo/ come from the caller's path.
  if nargin < 1
    method = 'one';
  end
  if nargin < 2
    sizes = [64 128 256];
  end
  if nargin < 3
    threads = [2 4 8 16];
  end
  runs = [sizes(:), ones(numel(sizes), 1); 128 * ones(numel(threads), 1), threads(:)];
  cli = fullfile(OCTAVE_HOME, 'bin', 'octave-cli');
  dirs = strjoin(cellfun(@(d) sprintf('addpath(''%s''); ', d), ...
                         {fileparts(which('CubeSample')), fileparts(which('registration_model')), ...
                          fileparts(mfilename('fullpath'))}, 'UniformOutput', false), '');
  printf('registration evaluation (%s)\n', method);
  for r = 1:rows(runs)
    n = runs(r, 1);
    reps = 5 - 2 * (n > 64) - 2 * (n > 128);
    cmd = sprintf('"%s" --no-history --norc --quiet --eval "%s registration_row(%d, ''%s'', %d, %d)"', ...
                  cli, dirs, n, method, reps, runs(r, 2));
    [st, out] = system(cmd);
    printf('%s', out);
    if st ~= 0
      printf('(%d^3 %s: exit %d)\n', n, method, st);
    end
  end
end
