function [e, g] = bending_energy(c)
% bending_energy  The mean of the squared second differences
% c(k-1) - 2 c(k) + c(k+1) along each axis with three nodes or more, and
% its gradient: zero for any affine deformation.
  e = 0;
  g = zeros(size(c));
  count = 0;
  terms = {};
  for a = 1:3
    m = size(c, a);
    if m < 3
      continue;
    end
    d = along(c, a, 1:m - 2) - 2 * along(c, a, 2:m - 1) + along(c, a, 3:m);
    terms{end + 1} = {a, m, d};
    e = e + sum(d(:) .^ 2);
    count = count + numel(d);
  end
  if count == 0
    return;
  end
  e = e / count;
  for t = 1:numel(terms)
    [a, m, d] = terms{t}{:};
    d = (2 / count) * d;
    g = addAlong(g, a, 1:m - 2, d);
    g = addAlong(g, a, 2:m - 1, -2 * d);
    g = addAlong(g, a, 3:m, d);
  end
end

function v = along(c, a, k)
  subs = {':', ':', ':', ':'};
  subs{a} = k;
  v = c(subs{:});
end

function g = addAlong(g, a, k, d)
  subs = {':', ':', ':', ':'};
  subs{a} = k;
  g(subs{:}) = g(subs{:}) + d;
end
