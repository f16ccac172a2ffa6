function p = local_path(file)
% local_path  The name as the file functions take it: Octave's expand a
% leading ~ in some calls and not in others, so it is expanded once here.
  p = file;
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    p = tilde_expand(file);
    if p(1) == '~'
      p = ['./' p];
    end
  end
end
