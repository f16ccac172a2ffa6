function status = safe_write_test()
% safe_write, the one writer behind nifti_write, metaimage_write and the
% text files: every form of content written as its bytes; a failing
% writer, a missing folder or a directory in the way leave nothing but
% the old file; a real SIGKILL of a child Octave mid-write leaves the old
% file and the child's hidden partial, which the next write into that
% folder, of any file and by any writer, removes.
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  f = fullfile(dir, 'a b.bin');
  rand('seed', 2);
  big = randn(1, 2^21 + 5);
  flags = rand(1, 2^20 + 3) > 0.5;
  forms = {
    'text',            'abc',                          uint8('abc')
    'uint8',           uint8([0 255 7]),               uint8([0 255 7])
    'logical',         [true false true],              uint8([1 0 1])
    'int16',           int16([-2 300]),                typecast(int16([-2 300]), 'uint8')
    'uint64 > 2^53',   uint64(2)^60 + 1,               typecast(uint64(2)^60 + 1, 'uint8')
    'double',          [pi -0],                        typecast([pi -0], 'uint8')
    'pieces',          {'ab', int8(-1), single(1.5)},  [uint8('ab') 255 typecast(single(1.5), 'uint8')]
    'pieces made when written', {'ab', @() int8(-1), @() single(1.5)}, [uint8('ab') 255 typecast(single(1.5), 'uint8')]
    'doubles, chunks of 2^20',  big,                       typecast(big, 'uint8')
    'logical, chunks of 2^20',  flags,                     uint8(flags)
    'a writer',        @(stage) writeText(stage, 'xyz'), uint8('xyz')
  };
  for k = 1:rows(forms)
    safe_write(f, forms{k, 2}, 'tool');
    check(['content: ' forms{k, 1}], isequal(readBytes(f), forms{k, 3}));
  end
  check('nothing but the file', isequal(entries(dir), {'a b.bin'}));

  % Failures leave the old file alone and no partial.
  failing = {
    'a failing writer',  f,                            @(stage) error('x:y', 'disk on fire at %s', stage), 'disk on fire at its temporary file'
    'a failing piece',   f,                            {'ab', @() error('x:y', 'no such slab')}, 'no such slab'
    'a missing folder',  fullfile(dir, 'none', 'x'),   'abc', 'its folder does not exist'
    'a directory',       dir,                          'abc', 'it is a directory'
  };
  for k = 1:rows(failing)
    try
      safe_write(failing{k, 2}, failing{k, 3}, 'tool');
      check(['refused: ' failing{k, 1}], false);
    catch err
      check(['refused: ' failing{k, 1}], strcmp(err.identifier, 'tool:cannotWrite') && ...
            ~isempty(strfind(err.message, failing{k, 2})) && ~isempty(strfind(err.message, failing{k, 4})));
    end
    check(['old file kept, nothing left: ' failing{k, 1}], isequal(entries(dir), {'a b.bin'}) && ...
          isequal(readBytes(f), uint8('xyz')));
  end

  % A child Octave killed mid-write: the old file stays, and so does its
  % partial until the next write into the folder. The child writes by a
  % writer of its own, or in pieces, the second made when its turn comes
  % (its first piece may still be in the child's buffer when it dies).
  target = fullfile(dir, 'kept `x` $HOME.mha');
  metaimage_write(target, int16(reshape(1:24, 4, 3, 2)), [1 2 3]);
  old = readBytes(target);
  setenv('SAFE_WRITE_KILL_TARGET', target);
  octave = getenv('OCTAVE_CLI');
  if isempty(octave)
    octave = 'octave-cli';
  end
  children = {
    'a writer', '@stalled_write', uint8('the first half of a file')
    'pieces',   '{''the first half of a file'', @() stalled_write()}', []
  };
  for k = 1:rows(children)
    name = children{k, 1};
    [in, out, pid] = popen2(octave, {'--no-history', '--norc', '--quiet', '--eval', ...
        sprintf(['addpath(''%s''); addpath(''%s''); ' ...
                 'safe_write(getenv(''SAFE_WRITE_KILL_TARGET''), %s, ''child'');'], ...
                fileparts(which('safe_write')), fileparts(mfilename('fullpath')), children{k, 2})});
    fclose(in);
    partial = sprintf('.%s.partial-%d', 'kept `x` $HOME.mha', pid);
    t = tic();
    while toc(t) < 60 && ~any(strcmp(entries(dir), partial))
      pause(0.05);
    end
    kill(pid, 9);
    [~, st] = waitpid(pid);
    fclose(out);
    check([name ': child killed mid-write'], WIFSIGNALED(st) && WTERMSIG(st) == 9);
    check([name ': the kill leaves the old file and the hidden partial'], ...
          isequal(sort(entries(dir)), sort({'a b.bin', 'kept `x` $HOME.mha', partial})) && isequal(readBytes(target), old));
    if ~isempty(children{k, 3})
      check([name ': the partial is what the child wrote'], isequal(readBytes(fullfile(dir, partial)), children{k, 3}));
    end
    % The next write into the folder, of another file, by another writer.
    nifti_write(fullfile(dir, 'other.nii'), rand(2, 2, 2));
    check([name ': the next write into the folder removes it'], ...
          isequal(sort(entries(dir)), sort({'a b.bin', 'kept `x` $HOME.mha', 'other.nii'})) && ...
          isequal(metaimage_read(target), int16(reshape(1:24, 4, 3, 2))));
    unlink(fullfile(dir, 'other.nii'));
  end
  status = check_summary();
end

function writeText(stage, t)
  fid = fopen(stage, 'w');
  fwrite(fid, t, 'char');
  fclose(fid);
end

function b = readBytes(f)
  fid = fopen(f, 'r');
  b = fread(fid, inf, 'uint8=>uint8')';
  fclose(fid);
end

function names = entries(d)
  names = readdir(d);
  names = names(~strcmp(names, '.') & ~strcmp(names, '..'))';
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
