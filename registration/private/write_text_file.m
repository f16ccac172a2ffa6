function write_text_file(file, text)
% write_text_file  TEXT into FILE whole, or not at all: written under a
% hidden temporary name beside it and renamed (no shell, no pattern).
  [folder, name, ext] = fileparts(file);
  temp = fullfile(folder, sprintf('.%s%s.partial-%d', name, ext, getpid()));
  [fid, msg] = fopen(temp, 'w');
  if fid < 0
    error('register_files:cannotWrite', 'cannot write %s: %s', file, msg);
  end
  count = fwrite(fid, text, 'char');
  ok = fclose(fid) == 0 && count == numel(text);
  if ok
    [err, msg] = rename(temp, file);
    ok = err == 0;
  else
    msg = 'the write was cut short';
  end
  if ~ok
    unlink(temp);
    error('register_files:cannotWrite', 'cannot write %s: %s', file, msg);
  end
end
