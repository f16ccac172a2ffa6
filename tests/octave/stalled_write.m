function stalled_write(stage)
% A safe_write writer that writes the start of its file and then waits to be
% killed (safe_write_test's child process).
  fid = fopen(stage, 'w');
  fwrite(fid, 'the first half of a file', 'char');
  fclose(fid);
  pause(120);
end
