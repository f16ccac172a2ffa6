function write_text_file(file, text)
% write_text_file  TEXT into FILE whole, or not at all (safe_write: a
% hidden temporary name beside it, renamed; no shell, no pattern).
  safe_write(file, text, 'register_files');
end
