function r = contrast_agreement(F, M, match, bins)
% contrast_agreement  How far two volumes show one contrast: the
% correlation of FIXED's bins F with MOVING's bins M at MATCH(x) (a
% function: N x 3 1-based voxels of F to the matching ones of M), over
% voxels x of F on a lattice (every second, third, ... voxel along each
% axis, at most 2^18 of them) where F lies above a tenth of BINS and
% MATCH(x) inside M's grid. M is sampled
% trilinearly. Near 1 for one contrast once the pair is aligned;
% low where one contrast's bright tissue is the other's dark (T1 against
% T2, an inverted copy). 1 where either side is constant, or fewer than
% two voxels count: nothing there tells the contrasts apart.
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
  r = correlation(f, v);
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

function r = correlation(f, m)
  n = numel(f);
  r = 1;
  if n < 2
    return;
  end
  % Sums in a fixed order: the decision has the same bits everywhere.
  df = f - ordered_dot(f, ones(n, 1)) / n;
  dm = m - ordered_dot(m, ones(n, 1)) / n;
  vf = ordered_dot(df, df);
  vm = ordered_dot(dm, dm);
  if vf > 0 && vm > 0
    r = ordered_dot(df, dm) / sqrt(vf * vm);
  end
end
