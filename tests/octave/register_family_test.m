function status = register_family_test(python)
% Two contrasts never give a wrong result in silence, and one contrast
% keeps the binned power however large the warp the affine stage leaves:
% members of the validation family (tests/python/family.py, at 4 mm
% voxels) and pairs made here from a member's fixed image seen through a
% sinusoidal displacement one way (FIXED) and the other (MOVING, 'both
% ways'; as cohort's template test makes its pair: a correlation near 0.6
% after the affine stage), registered under the default measure ('auto')
% and the binned power asked for. Where the contrasts differ (T2-like and
% inverted copies of a T1 brain), 'auto' says so and registers under
% mutual information, within a voxel of the truth; 'power' stops with an
% error that names measure 'mi'. Pairs of one contrast keep the binned
% power under either.
  if nargin < 1
    python = 'python3';
  end
  % member (or 'both ways:' a member's fixed image, 'both ways inv:' with
  % MOVING inverted), measure asked for, measure used ('error': stops).
  cases = {
    't12-ch2bet-2-k16-d4-rigid-t2',             'auto',  'mi'
    't12-ch2bet-2-k16-d4-rigid-t2',             'power', 'error'
    't13-ch2bet-2-k24-d5-shift-inv',            'auto',  'mi'
    'h06-ch2bet-2-k20-d4-none-inv',             'power', 'error'
    't24-ch2bet-1x1x3-k20-d4-rigid-t2',         'auto',  'mi'
    't28-ch2better-2x2x6-k24-d5-none-t2',       'auto',  'mi'
    't04-ch2bet-2-k24-d6-shift-t1',             'auto',  'power'
    't21-ch2bet-1x1x3-k12-d3-none-t1',          'power', 'power'
    't25-ch2bet-2x2x6-k20-d5-rigid-t1',         'auto',  'power'
    'both ways:t03-ch2bet-2-k16-d4-none-t1',     'auto',  'power'
    'both ways:t03-ch2bet-2-k16-d4-none-t1',     'power', 'power'
    'both ways inv:t03-ch2bet-2-k16-d4-none-t1', 'power', 'error'
    'both ways inv:t03-ch2bet-2-k16-d4-none-t1', 'auto',  'mi'
  };
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  here = fileparts(mfilename('fullpath'));
  % The errors against the truth: the benchmark's own (pair_errors).
  addpath(fullfile(here, '..', '..', 'bench'));
  members = unique(regexprep(cases(:, 1), '^[^:]*:', ''))';
  % The names go to the script as arguments, through no shell.
  [in, out, pid] = popen2(python, [{fullfile(here, '..', 'python', 'family.py'), dir}, members, {'--scale', '2'}]);
  fclose(in);
  % Its few lines fit the pipe: read once it has exited.
  [~, st] = waitpid(pid);
  text = fread(out, Inf, 'char=>char')';
  fclose(out);
  made = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  check('the members are made', made);
  if ~made
    disp(text);
    status = check_summary();
    return;
  end
  for k = 1:rows(cases)
    [name, measure, expected] = cases{k, :};
    [kind, member] = strtok(name, ':');
    if isempty(member)
      d = fullfile(dir, name);
      [f, fi] = nifti_read(fullfile(d, 'fixed.nii.gz'));
      [m, mi] = nifti_read(fullfile(d, 'moving.nii.gz'));
    else
      d = '';
      [v, fi] = nifti_read(fullfile(dir, member(2:end), 'fixed.nii.gz'));
      mi = fi;
      [f, m] = bothWays(v, strcmp(kind, 'both ways inv'));
    end
    opts = struct('fixed_affine', fi.affine, 'moving_affine', mi.affine, 'measure', measure, ...
                  'verbose', false, 'threads', 2);
    label = sprintf('%s, measure %s', name, measure);
    lastwarn('');
    try
      r = register_volumes(f, m, opts);
      used = r.measure_used;
    catch err
      used = 'error';
    end
    [~, id] = lastwarn();
    if strcmp(expected, 'error')
      % The text's frame, as users and scripts see it.
      check(sprintf('%s: stops with an error that names measure ''mi''', label), strcmp(used, 'error') && ...
            strcmp(err.identifier, 'register_volumes:contrast') && ...
            strncmp(err.message, 'register_volumes: FIXED and MOVING show different contrasts: ', 61) && ...
            ~isempty(regexp(err.message, [', and the binned power, which compares values, cannot register them\. ' ...
                                          'Use measure ''mi'' \(mutual information\): OPTS\.measure = ''mi'', or ' ...
                                          'MEASURE=mi with make register$'], 'once')));
      continue;
    end
    check(sprintf('%s: registered with %s (%s)', label, expected, used), strcmp(used, expected));
    if ~strcmp(used, expected)
      continue;
    end
    check(sprintf('%s: a warning when the measure changed', label), ...
          strcmp(id, 'register_volumes:contrast') == (strcmp(measure, 'auto') && strcmp(used, 'mi')));
    if isempty(d)
      check(sprintf('%s: nothing folds', label), all(r.jacobian(:) > 0));
      continue;
    end
    [e, p95, folded] = pair_errors(d, world_displacement(r), '', 'ras');
    check(sprintf('%s: within a voxel of the truth (mean %.2f mm, p95 %.2f mm, %d folded)', label, e, p95, folded), ...
          e < 1.5 && p95 < 4 && folded == 0);
  end
  status = check_summary();
end

% V seen at x + d(x) and at x - d(x), d sinusoidal, a voxel at most along
% each axis, 1.5 periods over the largest extent: 2 voxels between the two
% at most, a warp no affine map takes up. With INVERT, the second turned
% over.
function [f, m] = bothWays(v, invert)
  n = size(v);
  [x, y, z] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  k = 2 * pi / max(n) * 1.5;
  c = (n + 1) / 2;
  d = [sin(k * (y(:) - c(2))) .* sin(k * (z(:) - c(3)) + 0.5), sin(k * (z(:) - c(3))) .* sin(k * (x(:) - c(1)) + 0.5), ...
       sin(k * (x(:) - c(1))) .* sin(k * (y(:) - c(2)) + 0.5)];
  p = [x(:), y(:), z(:)];
  coefficients = spline_coefficients(v);
  f = reshape(CubeSample(min(max(p + d, 1), n), coefficients, [0 0 0], [1 1 1]), n);
  m = reshape(CubeSample(min(max(p - d, 1), n), coefficients, [0 0 0], [1 1 1]), n);
  if invert
    m = max(m(:)) - m;
  end
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
