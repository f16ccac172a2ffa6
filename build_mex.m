function build_mex(outdir)
% build_mex  Build CubeSample, CoefScatter, BinPower, WarpPower, MutualInfo, CubePrefilter, CubeHalve and nifti_gz with the host's mex.
%
%   build_mex()         builds into ./mex-build
%   build_mex(OUTDIR)   builds into OUTDIR
%
%   Runs in MATLAB (mex) and in Octave (mkoctfile --mex). The source lists,
%   the floating-point flags and the link options are read from the CMake
%   files (cmake/Sources.cmake, cmake/NumericFlags.cmake), so this build
%   cannot drift from the tested one. nifti_gz, the zlib helper of the
%   image files' readers and writers (nifti/), links zlib (Debian:
%   zlib1g-dev). Add OUTDIR, and for the image files nifti/, metaimage/,
%   nrrd/, images/ and safewrite/, to the path afterwards.
  root = fileparts(mfilename('fullpath'));
  if nargin < 1
    outdir = fullfile(pwd, 'mex-build');
  end
  if ~isfolder(outdir)
    mkdir(outdir);
  end
  sources = cmakeLists(fullfile(root, 'cmake', 'Sources.cmake'));
  numeric = cmakeLists(fullfile(root, 'cmake', 'NumericFlags.cmake'));
  cxxflags = ['-std=c++17 -O2 -fvisibility=hidden ' strjoin(numeric.NUMERIC_COMPILE_OPTIONS, ' ')];
  if ispc
    linkopts = sources.MODULE_LINK_OPTIONS_WINDOWS;
  else
    linkopts = sources.MODULE_LINK_OPTIONS;
  end
  % name, source list, help file's folder ('' for none), host binding,
  % libraries
  modules = {'CubeSample', 'CUBESAMPLE', 'cubesample', true, {}; ...
             'CoefScatter', 'COEFSCATTER', 'coefscatter', true, {}; ...
             'BinPower', 'BINPOWER', 'binpower', true, {}; ...
             'WarpPower', 'WARPPOWER', 'warppower', true, {}; ...
             'MutualInfo', 'MUTUALINFO', 'mutualinfo', true, {}; ...
             'CubePrefilter', 'PREFILTER', 'prefilter', true, {}; ...
             'CubeHalve', 'HALVE', 'halve', true, {}; ...
             'WarpField', 'WARPFIELD', 'warpfield', true, {}; ...
             'nifti_gz', 'NIFTI_GZ', '', false, sources.NIFTI_GZ_LIBRARIES};
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    buildWithMkoctfile(root, outdir, modules, sources, cxxflags, linkopts);
    return
  end
  for m = 1:rows(modules)
    files = fullfile(root, moduleFiles(modules(m, :), sources));
    mex('-R2017b', ['-I' root], ['CXXFLAGS=$CXXFLAGS ' cxxflags], ['LDFLAGS=$LDFLAGS ' strjoin(linkopts, ' ')], ...
        '-output', modules{m, 1}, '-outdir', outdir, files{:}, modules{m, 5}{:});
    copyHelp(root, outdir, modules(m, :));
  end
end

% Octave: each source compiled once, whichever modules share it, and
% mkoctfile started with its arguments as they are. mkoctfile hands what
% it is given to a shell of its own, so it sees only names of ours: the
% sources relative to the checkout (run from there) and the objects and
% modules in a temporary folder, from which the modules are copied out.
function buildWithMkoctfile(root, outdir, modules, sources, cxxflags, ldflags)
  mkoctfile = fullfile(OCTAVE_HOME, 'bin', 'mkoctfile');
  objdir = tempname();
  mkdir(objdir);
  cleanup = onCleanup(@() removeFolder(objdir));
  here = pwd();
  back = onCleanup(@() cd(here));
  cd(root);
  setenv('CXXFLAGS', cxxflags);
  compiled = struct('source', {{}}, 'object', {{}});
  for m = 1:rows(modules)
    files = moduleFiles(modules(m, :), sources);
    objects = cell(size(files));
    for k = 1:numel(files)
      at = find(strcmp(compiled.source, files{k}), 1);
      if isempty(at)
        compiled.source{end + 1} = files{k};
        compiled.object{end + 1} = fullfile(objdir, sprintf('%d.o', numel(compiled.source)));
        at = numel(compiled.source);
        runTool(mkoctfile, {'--mex', '-c', '-I.', '-o', compiled.object{at}, files{k}}, modules{m, 1});
      end
      objects{k} = compiled.object{at};
    end
    built = fullfile(objdir, [modules{m, 1} '.mex']);
    runTool(mkoctfile, [{'--mex', '-o', built}, objects, ldflags, modules{m, 5}], modules{m, 1});
    copyBytes(built, fullfile(outdir, [modules{m, 1} '.mex']));
    copyHelp(root, outdir, modules(m, :));
  end
end

function files = moduleFiles(module, sources)
  files = sources.([module{2} '_SOURCES']);
  if module{4}
    files = [sources.HOSTBINDING_SOURCES, files];
  end
end

% MATLAB's copyfile copies in-process; Octave's goes through a shell.
function copyHelp(root, outdir, module)
  if isempty(module{3})
    return
  end
  name = [module{1} '.m'];
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    copyBytes(fullfile(root, module{3}, name), fullfile(outdir, name));
  else
    copyfile(fullfile(root, module{3}, name), outdir);
  end
end

% Byte for byte with fopen (Octave's copyfile hands the names to a shell),
% into a file beside TO that then takes its name: a write that fails or is
% stopped leaves the old TO as it was.
function copyBytes(from, to)
  in = fopen(from, 'r');
  if in < 0
    error('build_mex:failed', 'cannot read %s', from);
  end
  bytes = fread(in, Inf, 'uint8=>uint8');
  fclose(in);
  part = [to '.part'];
  out = fopen(part, 'w');
  if out < 0
    error('build_mex:failed', 'cannot write %s', to);
  end
  count = fwrite(out, bytes, 'uint8');
  if fclose(out) ~= 0 || count ~= numel(bytes)
    delete(part);
    error('build_mex:failed', 'could not write %s', to);
  end
  [status, msg] = rename(part, to);
  if status ~= 0
    delete(part);
    error('build_mex:failed', 'could not write %s: %s', to, msg);
  end
end

% PROGRAM with ARGS as they are; its output is shown when it fails. Kept
% here (the tests have their own, nifti_run): this script runs alone, before
% anything of the toolbox is on the path.
function runTool(program, args, name)
  [in, pipe, pid] = popen2(program, args);
  if pid < 0
    error('build_mex:failed', 'could not start %s for %s', program, name);
  end
  fclose(in);
  out = '';
  exited = false;
  while true
    s = fgets(pipe);
    if ischar(s)
      out = [out s]; %#ok<AGROW>
      continue
    end
    if exited
      break
    end
    % The pipe does not block: once the program has ended, what it wrote
    % is read to the end.
    [p, st] = waitpid(pid, WNOHANG());
    exited = p == pid;
    if ~exited
      pause(0.01);
    end
    fclear(pipe);
  end
  fclose(pipe);
  if WEXITSTATUS(st) ~= 0
    error('build_mex:failed', 'mkoctfile failed for %s:\n%s', name, out);
  end
end

function removeFolder(folder)
  confirm_recursive_rmdir(false, 'local');
  if isfolder(folder)
    rmdir(folder, 's');
  end
end

% The values of every set(NAME value ...) in a CMake file, as cell arrays,
% with each ${OTHER} replaced by the values of that list (set above it).
function lists = cmakeLists(file)
  text = fileread(file);
  lists = struct();
  for t = regexp(text, 'set\((\w+)\s+([^)]*)\)', 'tokens')
    words = strsplit(strtrim(regexprep(t{1}{2}, '\s+', ' ')), ' ');
    values = {};
    for w = words
      other = regexp(w{1}, '^\$\{(\w+)\}$', 'tokens', 'once');
      if isempty(other)
        values{end + 1} = w{1};
      else
        values = [values, lists.(other{1})];
      end
    end
    lists.(t{1}{1}) = values;
  end
end

function n = rows(c)
  n = size(c, 1);
end
