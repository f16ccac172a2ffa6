function [p, name] = data_file_path(path, file, where)
% data_file_path  Where a data file that a header names lies (metaimage_read,
% nrrd_read): beside the header unless the name is absolute.
%
%   [P, NAME] = data_file_path(PATH, FILE, WHERE)
%
%   PATH is the header's path as opened, FILE as the user gave it, WHERE
%   the header's name for the data file. P is the path to open (a leading
%   ~ of an absolute name is the home folder, as in fopen; nothing else is
%   special, and no name passes through a shell), NAME the data file as
%   messages show it: beside FILE. A WHERE with ../ leads out of the
%   header's folder: the user's own file.
  name = where;
  if where(1) == '/' || (ispc() && numel(where) > 1 && where(2) == ':')
    p = local_path(where);
    return
  end
  folder = fileparts(path);
  shown = fileparts(file);
  p = where;
  if ~isempty(folder)
    p = [folder '/' where];
  end
  if ~isempty(shown)
    name = [shown '/' where];
  end
end
