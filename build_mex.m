function build_mex(outdir)
% build_mex  Build CubeSample, CoefScatter, BinPower, WarpPower, MutualInfo and nifti_gz with the host's mex.
%
%   build_mex()         builds into ./mex-build
%   build_mex(OUTDIR)   builds into OUTDIR
%
%   Runs in MATLAB (mex) and in Octave (mkoctfile --mex). The source lists,
%   the floating-point flags and the link options are read from the CMake
%   files (cmake/Sources.cmake, cmake/NumericFlags.cmake), so this build
%   cannot drift from the tested one. nifti_gz, the zlib helper of
%   nifti_read and nifti_write (nifti/), links zlib (Debian: zlib1g-dev).
%   Add OUTDIR, and nifti/ for those two, to the path afterwards.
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
    ldflags = strjoin(sources.MODULE_LINK_OPTIONS_WINDOWS, ' ');
  else
    ldflags = strjoin(sources.MODULE_LINK_OPTIONS, ' ');
  end
  % name, source list, help file's folder ('' for none), host binding,
  % libraries
  modules = {'CubeSample', 'CUBESAMPLE', 'cubesample', true, {}; ...
             'CoefScatter', 'COEFSCATTER', 'coefscatter', true, {}; ...
             'BinPower', 'BINPOWER', 'binpower', true, {}; ...
             'WarpPower', 'WARPPOWER', 'warppower', true, {}; ...
             'MutualInfo', 'MUTUALINFO', 'mutualinfo', true, {}; ...
             'nifti_gz', 'NIFTI_GZ', '', false, sources.NIFTI_GZ_LIBRARIES};
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  for m = 1:rows(modules)
    files = sources.([modules{m, 2} '_SOURCES']);
    if modules{m, 4}
      files = [sources.HOSTBINDING_SOURCES, files];
    end
    files = fullfile(root, files);
    libs = strjoin(modules{m, 5}, ' ');
    if isOctave
      setenv('CXXFLAGS', cxxflags);
      [status, out] = system(sprintf('"%s" --mex -I"%s" -o "%s" %s %s %s', ...
                                     fullfile(OCTAVE_HOME, 'bin', 'mkoctfile'), root, ...
                                     fullfile(outdir, [modules{m, 1} '.mex']), ...
                                     sprintf('"%s" ', files{:}), ldflags, libs));
      if status ~= 0
        error('build_mex:failed', 'mkoctfile failed for %s:\n%s', modules{m, 1}, out);
      end
    else
      mex('-R2017b', ['-I' root], ['CXXFLAGS=$CXXFLAGS ' cxxflags], ['LDFLAGS=$LDFLAGS ' ldflags], ...
          '-output', modules{m, 1}, '-outdir', outdir, files{:}, modules{m, 5}{:});
    end
    if ~isempty(modules{m, 3})
      copyfile(fullfile(root, modules{m, 3}, [modules{m, 1} '.m']), outdir);
    end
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
