function result = register_demo(varargin)
% register_demo  Register one 3-D volume onto another and draw the result.
%
%   register_demo()                       a synthetic pair, made here
%   register_demo(FIXED, MOVING)          your own two volumes (X x Y x Z)
%   register_demo('fixed.mat', 'moving.mat')
%                                         volumes from MAT-files (the first
%                                         variable of each)
%   register_demo(..., 'iterations', N, 'picture', FILE, 'spacing', S, 'threads', T)
%
%   Prints one line per iteration (iteration, measure, step, elapsed time)
%   and writes a picture (default registration.png): central slices of the
%   fixed, moving and registered volumes, their differences, and the
%   measure per iteration.
  [fixed, moving, opts, picture] = parseArguments(varargin{:});
  if isempty(fixed)
    [fixed, moving] = syntheticPair();
    printf('synthetic pair: %d x %d x %d phantom, warped by a known smooth deformation\n', size(fixed));
  end
  result = register_volumes(fixed, moving, opts);
  before = mean(abs(fixed(:) - moving(:)));
  after = mean(abs(fixed(:) - result.registered(:)));
  finest = result.measure(result.level == min(result.level));
  printf('mean |fixed - moving| %.4g before, %.4g after (%.1f%% of it left); finest level''s measure %.4g -> %.4g\n', ...
         before, after, 100 * after / before, finest(1), finest(end));
  drawOrExplain(fixed, moving, result, picture);
  printf('picture: %s\n', picture);
end

% The figures above are printed before the picture is drawn, so a machine
% that cannot draw still shows them; the error then names what is missing.
function drawOrExplain(fixed, moving, result, picture)
  if isempty(file_in_path(getenv('PATH'), 'gnuplot'))
    cannotDraw('gnuplot is not installed', 'gnuplot-nox');
  end
  % Octave warns once per text object when a font is missing; the error
  % below says it once.
  state = warning('off', 'all');
  try
    drawResult(fixed, moving, result, picture);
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

function [fixed, moving, opts, picture] = parseArguments(varargin)
  fixed = [];
  moving = [];
  args = varargin;
  if numel(args) >= 2 && ~(ischar(args{1}) && any(strcmp(args{1}, {'iterations', 'picture', 'spacing', 'threads'})))
    fixed = loadVolume(args{1});
    moving = loadVolume(args{2});
    args = args(3:end);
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
  if ischar(x)
    s = load(x);
    names = fieldnames(s);
    x = s.(names{1});
  end
  v = double(x);
end

% A smooth phantom of soft-edged blobs, and that phantom seen through a
% known smooth deformation.
function [fixed, moving] = syntheticPair()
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
  u = CubeSample(P, d, 1 - 2 * spacing * [1 1 1], spacing * [1 1 1]);
  moving = reshape(CubeSample(P + u, fixed, [0 0 0]), n);
end

function drawResult(fixed, moving, result, picture)
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
  h = figure('visible', 'off', 'position', [0 0 1200 700]);
  k = round(size(fixed, 3) / 2);
  slices = {fixed(:, :, k), moving(:, :, k), result.registered(:, :, k), ...
            abs(fixed(:, :, k) - moving(:, :, k)), abs(fixed(:, :, k) - result.registered(:, :, k))};
  titles = {'fixed', 'moving', 'registered', '|fixed - moving|', '|fixed - registered|'};
  lim = [min(fixed(:)) max(fixed(:))];
  dlim = [0 max(max(slices{4}(:)), eps)];
  for s = 1:5
    subplot(2, 3, s);
    if s > 3
      imagesc(slices{s}', dlim);
    else
      imagesc(slices{s}', lim);
    end
    axis image off;
    colormap(gray);
    title(titles{s});
  end
  subplot(2, 3, 6);
  plot(0:numel(result.measure) - 1, result.measure, 'o-');
  xlabel('iteration');
  ylabel('measure');
  title('measure per iteration');
  grid on;
  print(h, picture, '-dpng', '-r80');
  close(h);
end
