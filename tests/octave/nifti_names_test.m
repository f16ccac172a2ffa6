function status = nifti_names_test()
% File names reach nifti_write and nifti_read as they are: no shell, no
% pattern. Temporary files are hidden from *.nii, removed when a write
% fails, and those of a killed write are removed by the next write into
% the same folder (a real SIGKILL of a child Octave), while those of live
% processes and other files are kept.
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  old = cd(dir);
  back = onCleanup(@() cd(old));

  mkdir('we[ir]d dir');
  names = {'out`touch INJECTED`.nii', '$HOME.nii.gz', 'a "quote".nii', 'it''s.nii.gz', 'sp ace.nii', ...
           'we[ir]d dir/x*.nii', 'we[ir]d dir/[ab].nii.gz', 'ünï cødé.nii.gz', '~tilde.nii', '-dash.nii.gz', ...
           'semi;colon|pipe&.nii', 'new\nline.nii'};
  names{end} = sprintf('new\nline.nii');
  for k = 1:numel(names)
    v = rand(4, 3, 2);
    try
      nifti_write(names{k}, v, [1 2 3]);
      nifti_write(names{k}, 2 * v, [1 2 3]);   % over the first
      w = nifti_read(names{k});
      check(['name: ' names{k}], isequal(w, 2 * v));
    catch err
      check(['name: ' names{k} ': ' err.message], false);
    end
  end
  check('nothing else made', isequal(sort(entries('.')), sort({'$HOME.nii.gz', '-dash.nii.gz', 'a "quote".nii', ...
        'it''s.nii.gz', names{end}, 'out`touch INJECTED`.nii', 'semi;colon|pipe&.nii', 'sp ace.nii', ...
        'we[ir]d dir', 'ünï cødé.nii.gz', '~tilde.nii'})) && ...
        isequal(sort(entries('we[ir]d dir')), {'[ab].nii.gz', 'x*.nii'}));
  check('relative ~name is not the home folder', exist(fullfile(dir, '~tilde.nii'), 'file') == 2);

  % A temporary file in the way (a directory where it would go): the write
  % fails naming the file, not the temporary, and leaves nothing.
  for ext = {'.nii', '.nii.gz'}
    target = ['blocked' ext{1}];
    stage = sprintf('.%s.partial-%d', target, getpid());
    mkdir(stage);
    before = sort(entries('.'));
    try
      nifti_write(target, rand(3, 3, 3));
      check(['blocked write fails: ' ext{1}], false);
    catch err
      check(['blocked write fails: ' ext{1}], strcmp(err.identifier, 'nifti_write:cannotWrite') && ...
            ~isempty(strfind(err.message, target)) && isempty(strfind(err.message, 'partial')));
    end
    check(['blocked write leaves nothing: ' ext{1}], isequal(sort(entries('.')), before));
    rmdir(stage);
  end

  % Leftovers: a killed writer's are removed by the next write into its
  % folder, whichever file that writes.
  [~, ~, dead] = popen2('true', {});
  waitpid(dead);
  mine = getpid();
  planted = {
    sprintf('.t.nii.partial-%d', dead),     false   % a process that is gone
    sprintf('.t.nii.partial-%d', mine),     false   % this one, not writing now
    '.t.nii.partial-1',                      true    % a live process (init)
    sprintf('.other.nii.partial-%d', dead), false   % another file's, of a process that is gone
    '.other.nii.partial-1',                  true    % another file's, of a live process
    sprintf('.t.nii.partial-%dx', dead),    true    % not a PID
    sprintf('t.nii.partial-%d', dead),      true    % not ours: no leading dot
    sprintf('.t.nii.partial-%d.nii', dead), true
  };
  for k = 1:rows(planted)
    fclose(fopen(planted{k, 1}, 'w'));
  end
  nifti_write('t.nii', rand(3, 3, 3));
  for k = 1:rows(planted)
    check(['leftover ' planted{k, 1} ifelse(planted{k, 2}, ' kept', ' removed')], ...
          exist(fullfile(dir, planted{k, 1}), 'file') == 2 * planted{k, 2});
  end

  % A real kill during a large compressed write.
  target = fullfile(dir, 'killed dir', 'big `x`.nii.gz');
  mkdir(fileparts(target));
  setenv('NIFTI_KILL_TARGET', target);
  octave = getenv('OCTAVE_CLI');
  if isempty(octave)
    octave = 'octave-cli';
  end
  here = fileparts(mfilename('fullpath'));
  [in, out, pid] = popen2(octave, {'--no-history', '--norc', '--quiet', '--eval', ...
      sprintf(['addpath(''%s''); addpath(''%s''); addpath(''%s''); rand(''seed'', 1); ' ...
               'v = single(rand(256, 256, 256)); nifti_write(getenv(''NIFTI_KILL_TARGET''), v);'], ...
              fileparts(which('nifti_gz')), fileparts(which('nifti_write')), fileparts(which('safe_write')))});
  fclose(in);
  leftover = sprintf('.%s.partial-%d', 'big `x`.nii.gz', pid);
  t = tic();
  while toc(t) < 60 && ~any(strcmp(entries(fileparts(target)), leftover))
    pause(0.05);
  end
  pause(0.2);
  kill(pid, 9);
  [~, st] = waitpid(pid);
  fclose(out);
  check('child killed during its write', WIFSIGNALED(st) && WTERMSIG(st) == 9);
  listed = entries(fileparts(target));
  check('killed write leaves its temporary, hidden, not the file', isequal(listed, {leftover}) && ...
        leftover(1) == '.' && isempty(regexp(leftover, '\.(nii|gz)$', 'once')));
  v = rand(3, 3, 3);
  nifti_write(target, v);
  check('next write removes it', isequal(entries(fileparts(target)), {'big `x`.nii.gz'}) && ...
        isequal(nifti_read(target), v));
  status = check_summary();
end

function names = entries(d)
  names = readdir(d);
  names = names(~strcmp(names, '.') & ~strcmp(names, '..'))';
end

function v = ifelse(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
