function result = register_command()
% register_command  register_files with the names `make register` passes.
%
%   RESULT = register_command()
%
%   Takes FIXED_FILE, MOVING_FILE and OUT from the environment variables
%   CUBETOOLS_FIXED, CUBETOOLS_MOVING and CUBETOOLS_OUT, as `make register
%   FIXED=... MOVING=... OUT=...` sets them, so that no name passes
%   through a shell or Octave's parser; relative names are taken from the
%   folder in CUBETOOLS_CALLER_DIR (the folder make works in: where it
%   was started, or the one named by make -C; from another folder give
%   absolute names). OUT=dir/
%   writes inside the folder dir (register_files); CUBETOOLS_INVERSE=1
%   (make register INVERSE=1) writes the inverse too; CUBETOOLS_MEASURE=mi
%   (make register MEASURE=mi) registers two contrasts with mutual
%   information; CUBETOOLS_FORMAT=mha (make register FORMAT=mha) writes
%   MetaImage files.
%
%   See also register_files.
  caller = getenv('CUBETOOLS_CALLER_DIR');
  names = {'CUBETOOLS_FIXED', 'CUBETOOLS_MOVING', 'CUBETOOLS_OUT'};
  files = cell(1, 3);
  for k = 1:3
    files{k} = getenv(names{k});
    if isempty(files{k})
      error('register_command:badInput', 'register_command: %s is not set (make register FIXED=... MOVING=... OUT=...)', ...
            names{k});
    end
    if ~isempty(caller) && ~isAbsolute(files{k})
      files{k} = [caller '/' files{k}];
    end
  end
  opts = struct();
  if any(strcmp(getenv('CUBETOOLS_INVERSE'), {'1', 'yes', 'true'}))
    opts.inverse = true;
  end
  measure = getenv('CUBETOOLS_MEASURE');
  if ~isempty(measure)
    opts.measure = measure;
  end
  format = getenv('CUBETOOLS_FORMAT');
  if ~isempty(format)
    opts.format = format;
  end
  result = register_files(files{:}, opts);
end

function yes = isAbsolute(name)
  yes = name(1) == '/' || (ispc() && numel(name) > 1 && name(2) == ':');
end
