function qc_picture(file, fixed, registered, jacobian)
% qc_picture  The picture that shows at a glance whether a registration
% went wrong, written to FILE (PNG).
%
%   qc_picture(FILE, FIXED, REGISTERED, JACOBIAN)
%
%   Top row: FIXED's three mid slices (along the third, second and first
%   voxel axes) in grey, with REGISTERED's edges over them in yellow (a
%   voxel whose gradient magnitude is in the top tenth of the slice's).
%   Bottom row: JACOBIAN, the determinant of the deformation's Jacobian, on
%   the same slices: log2 of it from -1 (blue, halved) through 0 (white)
%   to 1 (red, doubled); a folded voxel (<= 0) is green. All three share
%   FIXED's grid. Each slice is enlarged by a whole factor (nearest
%   voxel) to at least 160 pixels.
  n = size(fixed);
  n(end + 1:3) = 1;
  % Only the slices are taken to double: whole 1 mm volumes would cost
  % more than the picture.
  fixed = reshape(fixed, n(1:3));
  registered = reshape(registered, n(1:3));
  jacobian = reshape(jacobian, n(1:3));
  % The grey range from the three slices shown, not the volume: a sort of
  % the whole 1 mm volume would take most of the picture's time.
  shown = [reshape(midSlice(fixed, 1), [], 1); reshape(midSlice(fixed, 2), [], 1); reshape(midSlice(fixed, 3), [], 1)];
  lo = robustValue(shown, 0.01);
  hi = robustValue(shown, 0.99);
  if hi <= lo
    hi = lo + 1;
  end
  top = cell(1, 3);
  bottom = cell(1, 3);
  for axis = 1:3
    grey = min(max((midSlice(fixed, axis) - lo) / (hi - lo), 0), 1);
    edges = sliceEdges(midSlice(registered, axis));
    top{axis} = overlay(grey, edges);
    bottom{axis} = jacobianColours(midSlice(jacobian, axis));
  end
  scale = max(1, ceil(160 / max(cellfun(@(s) max(size(s, 1), size(s, 2)), top))));
  rows = max(cellfun(@(s) size(s, 1), top)) * scale;
  picture = [paneRow(top, scale, rows); zeros(4, size(paneRow(top, scale, rows), 2), 3); ...
             paneRow(bottom, scale, rows)];
  imwrite(uint8(round(255 * picture)), file, 'png');
end

% The mid slice across AXIS, shown with the slice's second axis upwards.
function s = midSlice(v, axis)
  n = size(v);
  n(end + 1:3) = 1;
  mid = floor((n(axis) + 1) / 2);
  switch axis
    case 1
      s = reshape(v(mid, :, :), n(2), n(3));
    case 2
      s = reshape(v(:, mid, :), n(1), n(3));
    otherwise
      s = v(:, :, mid);
  end
  s = flipud(double(s).');
end

% The value at fraction Q of V's sorted finite values.
function x = robustValue(v, q)
  v = sort(v(isfinite(v)));
  if isempty(v)
    x = 0;
  else
    x = v(1 + round(q * (numel(v) - 1)));
  end
end

% Pixels whose central-difference gradient magnitude is in the slice's top
% tenth (and above zero).
function e = sliceEdges(s)
  s(~isfinite(s)) = 0;
  gx = zeros(size(s));
  gy = zeros(size(s));
  gx(:, 2:end - 1) = s(:, 3:end) - s(:, 1:end - 2);
  gy(2:end - 1, :) = s(3:end, :) - s(1:end - 2, :);
  g = sqrt(gx .^ 2 + gy .^ 2);
  threshold = robustValue(g, 0.9);
  e = g > threshold & g > 0;
end

function rgb = overlay(grey, edges)
  rgb = repmat(grey, [1 1 3]);
  colour = [1 0.85 0];
  for c = 1:3
    plane = rgb(:, :, c);
    plane(edges) = colour(c);
    rgb(:, :, c) = plane;
  end
end

function rgb = jacobianColours(j)
  t = log2(max(j, realmin)) ;
  t = min(max(t, -1), 1);
  t(~isfinite(j)) = 0;
  up = max(t, 0);
  down = max(-t, 0);
  rgb = cat(3, 1 - down, 1 - up - down, 1 - up);
  folded = ~(j > 0);
  green = [0 0.8 0];
  for c = 1:3
    plane = rgb(:, :, c);
    plane(folded) = green(c);
    rgb(:, :, c) = plane;
  end
end

% The panes side by side, each enlarged SCALE times, on a black strip ROWS
% pixels high, 4 pixels apart.
function row = paneRow(panes, scale, rows)
  row = zeros(rows, 0, 3);
  for k = 1:numel(panes)
    p = panes{k};
    big = p(kron(1:size(p, 1), ones(1, scale)), kron(1:size(p, 2), ones(1, scale)), :);
    strip = zeros(rows, size(big, 2), 3);
    strip(rows - size(big, 1) + 1:end, :, :) = big;
    if k > 1
      row = [row, zeros(rows, 4, 3)];
    end
    row = [row, strip];
  end
end
