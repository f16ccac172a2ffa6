function status = register_family_test(python)
% Two contrasts never give a wrong result in silence: members of the
% validation family (tests/python/family.py, at 4 mm voxels) registered
% under the default measure ('auto') and the binned power asked for. Where
% the contrasts differ (T2-like and inverted copies of a T1 brain), 'auto'
% says so and registers under mutual information, within a voxel of the
% truth; 'power' stops with an error that names measure 'mi'. Pairs of one
% contrast keep the binned power under either.
  if nargin < 1
    python = 'python3';
  end
  % member, measure asked for, measure used ('error': stops).
  cases = {
    't12-ch2bet-2-k16-d4-rigid-t2',      'auto',  'mi'
    't12-ch2bet-2-k16-d4-rigid-t2',      'power', 'error'
    't13-ch2bet-2-k24-d5-shift-inv',     'auto',  'mi'
    'h06-ch2bet-2-k20-d4-none-inv',      'power', 'error'
    't24-ch2bet-1x1x3-k20-d4-rigid-t2',  'auto',  'mi'
    't04-ch2bet-2-k24-d6-shift-t1',      'auto',  'power'
    't21-ch2bet-1x1x3-k12-d3-none-t1',   'power', 'power'
  };
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  here = fileparts(mfilename('fullpath'));
  % The errors against the truth: the benchmark's own (pair_errors).
  addpath(fullfile(here, '..', '..', 'bench'));
  members = unique(cases(:, 1))';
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
    d = fullfile(dir, name);
    [f, fi] = nifti_read(fullfile(d, 'fixed.nii.gz'));
    [m, mi] = nifti_read(fullfile(d, 'moving.nii.gz'));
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
      check(sprintf('%s: stops with an error that names measure ''mi''', label), strcmp(used, 'error') && ...
            strcmp(err.identifier, 'register_volumes:contrast') && ~isempty(strfind(err.message, 'measure ''mi''')));
      continue;
    end
    check(sprintf('%s: registered with %s (%s)', label, expected, used), strcmp(used, expected));
    if ~strcmp(used, expected)
      continue;
    end
    check(sprintf('%s: a warning when the measure changed', label), ...
          strcmp(id, 'register_volumes:contrast') == (strcmp(measure, 'auto') && strcmp(used, 'mi')));
    [e, p95, folded] = pair_errors(d, world_displacement(r), '', 'ras');
    check(sprintf('%s: within a voxel of the truth (mean %.2f mm, p95 %.2f mm, %d folded)', label, e, p95, folded), ...
          e < 1.5 && p95 < 4 && folded == 0);
  end
  status = check_summary();
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
