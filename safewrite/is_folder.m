function tf = is_folder(p)
% is_folder  Whether P names a folder (stat on Octave: no pattern, no shell).
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [st, err] = stat(p);
    tf = err == 0 && S_ISDIR(st.mode);
  else
    tf = isfolder(p);
  end
end
