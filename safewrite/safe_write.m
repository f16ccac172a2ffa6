function safe_write(file, content, who)
% safe_write  Write a file whole or not at all: under a hidden temporary
% name beside it, then renamed onto it.
%
%   safe_write(FILE, CONTENT, WHO)
%
%   FILE: the name to write (a leading ~ is the home folder, as in fopen;
%   nothing else in it is special: it never passes through a shell or a
%   pattern). An existing FILE is replaced; a FILE that is a directory,
%   or whose folder does not exist, is refused before anything is written.
%
%   CONTENT, one of:
%     an array (char, logical or numeric, real and full), written as its
%     bytes in memory order (char as its codes, one byte each; logical as
%     one byte each);
%     a cell of such arrays, written one after another; an element may
%     instead be a function handle PIECE, called as PIECE() when its turn
%     comes, whose array is written and let go before the next element:
%     a file far larger than any one piece is never held whole;
%     a function handle WRITE, called as WRITE(STAGE) to write the whole
%     file STAGE itself; it raises an error when it fails.
%
%   WHO: the caller's name, which starts the error's identifier
%   (WHO:cannotWrite) and its message.
%
%   The file is first written as .NAME.partial-PID in FILE's folder (PID
%   this process's id; a pattern such as *.nii does not match a hidden
%   name) and renamed onto FILE once whole (rename(2), no shell, no
%   program), so FILE is always either the old file or the new one. A
%   failure removes the temporary file. A process killed while writing
%   (SIGKILL, a power cut) leaves FILE as it was and its .NAME.partial-PID
%   beside it; the next safe_write into that folder removes every such
%   partial whose process is gone (told by /proc, where the system has
%   it; elsewhere none is removed but this process's own).
%
%   Errors: WHO:cannotWrite, naming FILE (a missing folder, a directory,
%   a failed write or rename, with the system's reason).
%
%   Example:
%     safe_write('notes.txt', sprintf('%d\n', 1:3), 'mytool');
%
%   See also nifti_write, metaimage_write.
  path = local_path(file);
  [folder, base, ext] = fileparts(path);
  name = [base ext];
  if isempty(folder)
    folder = '.';
  end
  if isempty(name)
    cannotWrite(who, 'cannot write %s: it names no file', file);
  end
  if ~is_folder(folder)
    cannotWrite(who, 'cannot write %s: its folder does not exist', file);
  end
  if is_folder(path)
    cannotWrite(who, 'cannot write %s: it is a directory', file);
  end
  removeLeftovers(folder);
  stage = fullfile(folder, ['.' name '.partial-' sprintf('%d', processId())]);
  cleanup = onCleanup(@() removeFile(stage));
  if isa(content, 'function_handle')
    try
      content(stage);
    catch err
      cannotWrite(who, 'cannot write %s: %s', file, strrep(err.message, stage, 'its temporary file'));
    end
  else
    if ~iscell(content)
      content = {content};
    end
    writePieces(stage, content, file, who);
  end
  [ok, msg] = renameFile(stage, path);
  if ~ok
    cannotWrite(who, 'cannot rename the written file to %s: %s', file, msg);
  end
end

function writePieces(stage, pieces, file, who)
  [fid, msg] = fopen(stage, 'w');
  if fid < 0
    cannotWrite(who, 'cannot write %s: %s', file, msg);
  end
  ok = true;
  try
    for k = 1:numel(pieces)
      p = pieces{k};
      if isa(p, 'function_handle')
        p = p();
      end
      ok = ok && writeArray(fid, p);
      clear p;
    end
  catch err
    fclose(fid);
    cannotWrite(who, 'cannot write %s: %s', file, err.message);
  end
  ok = fclose(fid) == 0 && ok;
  if ~ok
    cannotWrite(who, 'writing %s failed (is the disk full?)', file);
  end
end

% An array's bytes in memory order (integers beyond 2^53 kept), 2^20
% elements at a time: a chunk's bytes are copied, never the array's.
function ok = writeArray(fid, p)
  ok = true;
  n = numel(p);
  for first = 1:2^20:n
    part = p(first:min(n, first + 2^20 - 1));
    if ischar(part) || islogical(part)
      part = uint8(part);
    end
    b = typecast(part(:), 'uint8');
    ok = ok && fwrite(fid, b, 'uint8') == numel(b);
  end
end

% Temporary files in the folder left by processes that are gone:
% .NAME.partial-PID, compared as plain text. This process's own are
% removed too: none is being written while it is here.
function removeLeftovers(where)
  marker = '.partial-';
  entries = listFolder(where);
  me = processId();
  for k = 1:numel(entries)
    e = entries{k};
    at = strfind(e, marker);
    if numel(e) < 2 || e(1) ~= '.' || isempty(at) || at(end) < 3
      continue;
    end
    digits = e(at(end) + numel(marker):end);
    if ~isempty(digits) && all(digits >= '0' & digits <= '9') && numel(digits) <= 10
      pid = str2double(digits);
      if pid == me || ~processLives(pid, digits)
        removeFile(fullfile(where, e));
      end
    end
  end
end

% Where the system shows its processes under /proc; elsewhere every PID is
% taken as live, so nothing of another process is removed.
function tf = processLives(pid, digits)
  tf = true;
  if pid > 0 && is_folder('/proc/self')
    tf = is_folder(['/proc/' digits]);
  end
end

function names = listFolder(where)
  names = {};
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [list, err] = readdir(where);
    if err == 0
      names = list;
    end
  else
    try
      list = java.io.File(where).list();
      for k = 1:numel(list)
        names{end + 1} = char(list(k)); %#ok<AGROW>
      end
    catch
    end
  end
end

function pid = processId()
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    pid = getpid();
  else
    pid = feature('getpid');
  end
end

function removeFile(p)
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [st, err] = lstat(p);
    if err == 0 && ~S_ISDIR(st.mode)
      unlink(p);
    end
  else
    f = java.io.File(p);
    if f.isFile()
      f.delete();
    end
  end
end

% rename(2) through the host: no shell, no pattern, the target replaced
% in one step.
function [ok, msg] = renameFile(from, to)
  msg = '';
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [err, msg] = rename(from, to);
    ok = err == 0;
    return
  end
  src = java.io.File(from);
  dst = java.io.File(to);
  ok = src.renameTo(dst);
  if ~ok
    try
      how = javaArray('java.nio.file.CopyOption', 1);
      how(1) = java.nio.file.StandardCopyOption.REPLACE_EXISTING;
      java.nio.file.Files.move(src.toPath(), dst.toPath(), how);
      ok = true;
    catch err
      msg = err.message;
    end
  end
end

function cannotWrite(who, format, varargin)
  error([who ':cannotWrite'], [who ': ' format], varargin{:});
end
