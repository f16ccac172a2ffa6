function piece = stalled_write(stage)
% A safe_write writer that writes the start of its file and then waits to be
% killed (safe_write_test's child process); without STAGE, a piece that
% waits to be killed before it is made.
  piece = [];
  if nargin > 0
    fid = fopen(stage, 'w');
    fwrite(fid, 'the first half of a file', 'char');
    fclose(fid);
  end
  pause(120);
end
