function result = register_demo(varargin)
% register_demo  Register one 3-D volume onto another and draw the result.
%
%   register_demo()                       a real T1 brain (Debian's
%                                         mricron-data, ch2bet, averaged to
%                                         2 mm voxels) against itself warped
%                                         by a known smooth deformation and a
%                                         shift of 10 mm
%   register_demo('brain', 'resolution', 1)   the same at ch2bet's 1 mm
%   register_demo('brain', 'contrast', 't2')  the warped copy in a T2-like
%                                         contrast (warped_brain), registered
%                                         with mutual information
%   register_demo('synthetic')            a small synthetic pair, made here
%   register_demo(FIXED, MOVING)          your own two volumes (X x Y x Z)
%   register_demo('fixed.nii.gz', 'moving.nii.gz')
%                                         volumes from NIfTI files (or
%                                         MAT-files: the first variable)
%   register_demo(..., 'iterations', N, 'picture', FILE, 'spacing', S, 'threads', T)
%
%   Prints one line per iteration (iteration, measure, step, elapsed time),
%   then, for the pairs made here, the error of the displacement found
%   against the known one (mean and 95th percentile inside the brain or
%   the phantom, in mm or voxels), the voxels folded, the time and the
%   process's peak memory; writes a picture (default registration.png):
%   central slices of the fixed, moving and registered volumes, their
%   differences and the error map, and the measure per iteration.
  [fixed, moving, opts, picture, pair] = parseArguments(varargin{:});
  truth = [];
  inside = [];
  switch pair
    case 'brain'
      resolution = 2;
      if isfield(opts, 'resolution')
        resolution = opts.resolution;
        opts = rmfield(opts, 'resolution');
      end
      contrast = 't1';
      if isfield(opts, 'contrast')
        contrast = opts.contrast;
        opts = rmfield(opts, 'contrast');
      end
      [fixed, moving, truth, inside, voxel] = warped_brain(resolution, contrast);
      opts.voxel_size = voxel;
      if strcmp(contrast, 't2') && ~isfield(opts, 'measure')
        opts.measure = 'mi';
      end
    case 'synthetic'
      [fixed, moving, truth] = syntheticPair();
      inside = fixed > 0.2;
      printf('synthetic pair: %d x %d x %d phantom, warped by a known smooth deformation\n', size(fixed));
  end
  t = tic;
  result = register_volumes(fixed, moving, opts);
  seconds = toc(t);
  before = mean(abs(fixed(:) - moving(:)));
  after = mean(abs(fixed(:) - result.registered(:)));
  finest = result.measure(result.level == min(result.level));
  printf('mean |fixed - moving| %.4g before, %.4g after (%.1f%% of it left); finest level''s measure %.4g -> %.4g\n', ...
         before, after, 100 * after / before, finest(1), finest(end));
  error_map = [];
  if ~isempty(truth)
    found = reshape(result.displacement, [], 3);
    e = sqrt(sum((found - truth) .^ 2, 2));
    e0 = sqrt(sum(truth .^ 2, 2));
    printf('displacement error inside: mean %.2f, 95th percentile %.2f (the warp itself: %.2f, %.2f); %d voxels folded\n', ...
           mean(e(inside)), percentile95(e(inside)), mean(e0(inside)), percentile95(e0(inside)), ...
           nnz(result.jacobian(:) <= 0));
    error_map = reshape(e, size(fixed));
    error_map(~inside) = 0;
  end
  printf('time %.1f s on %d thread(s); peak memory %s\n', seconds, threadsOf(opts), peakMemory());
  drawOrExplain(fixed, moving, result, picture, error_map);
  printf('picture: %s\n', picture);
end

function p = percentile95(v)
  v = sort(v(:));
  p = v(max(1, ceil(0.95 * numel(v))));
end

function t = threadsOf(opts)
  t = nproc();
  if isfield(opts, 'threads')
    t = opts.threads;
  end
end

% The process's peak resident memory, where the system tells it.
function text = peakMemory()
  text = 'not known here';
  fid = fopen('/proc/self/status', 'r');
  if fid < 0
    return;
  end
  status = fread(fid, inf, 'char=>char')';
  fclose(fid);
  kb = regexp(status, 'VmHWM:\s*(\d+)', 'tokens', 'once');
  if ~isempty(kb)
    text = sprintf('%.2f GB', str2double(kb{1}) / 2^20);
  end
end

% The figures above are printed before the picture is drawn, so a machine
% that cannot draw still shows them; the error then names what is missing.
function drawOrExplain(fixed, moving, result, picture, error_map)
  if isempty(file_in_path(getenv('PATH'), 'gnuplot'))
    cannotDraw('gnuplot is not installed', 'gnuplot-nox');
  end
  % Octave warns once per text object when a font is missing; the error
  % below says it once.
  state = warning('off', 'all');
  try
    drawResult(fixed, moving, result, picture, error_map);
    warning(state);
  catch err
    warning(state);
    if ~isempty(regexp(err.message, 'font|ft_text_renderer', 'once'))
      cannotDraw('Octave''s default font (FreeSans) is missing', 'fonts-freefont-otf');
    end
    error('register_demo:cannotDraw', 'register_demo: the picture cannot be drawn: %s', err.message);
  end
end

function cannotDraw(what, package)
  error('register_demo:cannotDraw', ...
        'register_demo: the picture cannot be drawn: %s. On Debian: sudo apt-get install %s', what, package);
end

function [fixed, moving, opts, picture, pair] = parseArguments(varargin)
  names = {'iterations', 'picture', 'spacing', 'threads', 'levels', 'bending', 'resolution', 'contrast', 'measure'};
  fixed = [];
  moving = [];
  pair = 'brain';
  args = varargin;
  if numel(args) >= 1 && ischar(args{1}) && any(strcmp(args{1}, {'brain', 'synthetic'}))
    pair = args{1};
    args = args(2:end);
  elseif numel(args) >= 2 && ~(ischar(args{1}) && any(strcmp(args{1}, names)))
    fixed = loadVolume(args{1});
    moving = loadVolume(args{2});
    args = args(3:end);
    pair = 'given';
  end
  opts = struct();
  picture = 'registration.png';
  for k = 1:2:numel(args) - 1
    switch args{k}
      case 'picture'
        picture = args{k + 1};
      otherwise
        opts.(args{k}) = args{k + 1};
    end
  end
end

function v = loadVolume(x)
  if ischar(x) && ~isempty(regexp(x, '\.nii(\.gz)?$', 'once'))
    x = nifti_read(x);
  elseif ischar(x)
    s = load(x);
    names = fieldnames(s);
    x = s.(names{1});
  end
  v = double(x);
end

% A smooth phantom of soft-edged blobs, and that phantom seen through a
% known smooth deformation.
function [fixed, moving, truth] = syntheticPair()
  n = [40 36 32];
  [x, y, z] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  blob = @(c, r, v) v ./ (1 + exp((sqrt((x - c(1)).^2 + (y - c(2)).^2 + (z - c(3)).^2) - r) / 1.2));
  fixed = blob([20 18 16], 12, 1) + blob([14 14 12], 5, 1.5) + blob([27 22 19], 4, -0.8) + ...
          blob([20 26 14], 3.5, 1.2);
  rand('seed', 2);
  spacing = 10;
  ncp = ceil((n - 1) / spacing) + 4;
  d = 2.5 * (rand([ncp 3]) - 0.5);
  P = [x(:), y(:), z(:)];
  offset = 1 - 2 * spacing * [1 1 1];
  u = CubeSample(P, d, offset, spacing * [1 1 1]);
  moving = reshape(CubeSample(P + u, spline_coefficients(fixed), [0 0 0]), n);
  truth = -u;
  for it = 1:20
    truth = -CubeSample(P + truth, d, offset, spacing * [1 1 1]);
  end
end

function drawResult(fixed, moving, result, picture, error_map)
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
  h = figure('visible', 'off', 'position', [0 0 1400 700]);
  k = round(size(fixed, 3) / 2);
  slices = {fixed(:, :, k), moving(:, :, k), result.registered(:, :, k), ...
            abs(fixed(:, :, k) - moving(:, :, k)), abs(fixed(:, :, k) - result.registered(:, :, k))};
  titles = {'fixed', 'moving', 'registered', '|fixed - moving|', '|fixed - registered|'};
  if ~isempty(error_map)
    slices{end + 1} = error_map(:, :, k);
    titles{end + 1} = sprintf('displacement error (max %.2f)', max(error_map(:)));
  end
  lim = [min(fixed(:)) max(fixed(:))];
  dlim = [0 max(max(slices{4}(:)), eps)];
  panels = [1 2 3 5 6 7 8];
  for s = 1:numel(slices)
    subplot(2, 4, panels(s));
    if s == 6
      imagesc(slices{s}', [0 max(max(slices{s}(:)), eps)]);
    elseif s > 3
      imagesc(slices{s}', dlim);
    else
      imagesc(slices{s}', lim);
    end
    axis image off;
    colormap(gray);
    title(titles{s});
  end
  subplot(2, 4, 4);
  plot(0:numel(result.measure) - 1, result.measure, 'o-');
  xlabel('iteration (every level in turn)');
  ylabel('measure');
  title('measure per iteration');
  grid on;
  print(h, picture, '-dpng', '-r80');
  close(h);
end
