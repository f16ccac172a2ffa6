function s = contrast_agreement(F, M, match, bins)
% contrast_agreement  How far two volumes show one contrast, from FIXED's
% bins F and MOVING's bins M at MATCH(x) (a function: N x 3 1-based voxels
% of F to the matching ones of M), over voxels x of F on a lattice (every
% second, third, ... voxel along each axis, at most 2^18 of them) where F
% lies above a tenth of BINS and MATCH(x) inside M's grid. M is sampled
% trilinearly.
%
%   S.correlation  the correlation of the two: near 1 for one contrast
%                  once aligned, but a warp the start leaves lowers it too
%   S.ratio        the larger of the two correlation ratios (the share of
%                  one volume's variance that its mean over the other's
%                  unit bins explains): how well either predicts the
%                  other, by any map; a warp lowers it as it lowers the
%                  correlation's square
%   S.linear       correlation * |correlation| / ratio: the share of that
%                  dependence that a rising straight line explains. Near 1
%                  for one contrast however misaligned; low for a map that
%                  rises and falls (T1 against T2), negative for one that
%                  falls (an inverted copy)
%   S.points       the voxels that counted
% Where either side is constant, or fewer than two voxels count, all are
% 1: nothing there tells the contrasts apart.
  n = size(F);
  n(end + 1:3) = 1;
  step = max(1, ceil((prod(n) / 2^18) ^ (1 / 3)));
  [i, j, k] = ndgrid(1:step:n(1), 1:step:n(2), 1:step:n(3));
  index = sub2ind(n, i(:), j(:), k(:));
  keep = F(index) > bins / 10;
  P = [i(keep), j(keep), k(keep)];
  f = F(index(keep));
  clear i j k index keep;
  q = match(P);
  m = size(M);
  m(end + 1:3) = 1;
  inside = all(q >= 1 & q <= m, 2);
  f = f(inside);
  v = trilinear(M, q(inside, :), m);
  s = struct('correlation', 1, 'ratio', 1, 'linear', 1, 'points', numel(f));
  if numel(f) < 2
    return;
  end
  s.correlation = correlation(f, v);
  s.ratio = max(correlationRatio(v, f, bins), correlationRatio(f, v, bins));
  if s.ratio > 0
    s.linear = s.correlation * abs(s.correlation) / s.ratio;
  end
end

% M at the points Q (1-based voxel coordinates inside its grid), each step
% an IEEE operation of its own.
function v = trilinear(M, q, m)
  b = min(floor(q), m - 1);
  b = max(b, 1);
  t = q - b;
  v = zeros(size(q, 1), 1);
  for corner = 0:7
    o = [bitand(corner, 1), bitand(corner, 2) / 2, bitand(corner, 4) / 4];
    w = ones(size(q, 1), 1);
    for a = 1:3
      if o(a)
        w = w .* t(:, a);
      else
        w = w .* (1 - t(:, a));
      end
    end
    idx = (b(:, 1) + o(1)) + ((b(:, 2) + o(2) - 1) + (b(:, 3) + o(3) - 1) * m(2)) * m(1);
    % Along an axis of one voxel the corner beyond it weighs 0: clamp it.
    idx = min(idx, numel(M));
    v = v + w .* M(idx);
  end
end

% 1 where either side is constant.
function r = correlation(f, m)
  n = numel(f);
  r = 1;
  % Sums in a fixed order: the decision has the same bits everywhere.
  df = f - ordered_dot(f, ones(n, 1)) / n;
  dm = m - ordered_dot(m, ones(n, 1)) / n;
  vf = ordered_dot(df, df);
  vm = ordered_dot(dm, dm);
  if vf > 0 && vm > 0
    r = ordered_dot(df, dm) / sqrt(vf * vm);
  end
end

% The share of Y's variance that its mean within X's unit bins (0 to
% BINS - 1, the ends taking what lies beyond them) explains; 1 where Y is
% constant. Each bin's sum accumulates in the points' order.
function e = correlationRatio(y, x, bins)
  n = numel(y);
  c = min(max(floor(x), 0), bins - 1) + 1;
  count = accumarray(c, 1, [bins 1]);
  total = accumarray(c, y, [bins 1]);
  mu = ordered_dot(y, ones(n, 1)) / n;
  d = y - mu;
  vy = ordered_dot(d, d);
  e = 1;
  if vy > 0
    used = count > 0;
    between = total(used) ./ count(used) - mu;
    e = ordered_dot(count(used) .* between, between) / vy;
  end
end
