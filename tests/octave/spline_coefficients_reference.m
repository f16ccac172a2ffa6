function c = spline_coefficients_reference(image)
% spline_coefficients_reference  spline_coefficients as it was in Octave code
% before CubePrefilter: the bits that the module must give.
  if ~(isnumeric(image) || islogical(image)) || ~isreal(image) || issparse(image) || ndims(image) > 3
    error('spline_coefficients:badInput', 'spline_coefficients: IMAGE must be a real, full numeric array of up to 3 dimensions');
  end
  c = double(image);
  if any(~isfinite(c(:)))
    error('spline_coefficients:badInput', 'spline_coefficients: IMAGE must be finite (no NaN or Inf)');
  end
  n = size(c);
  n(end + 1:3) = 1;
  % Each pass runs along the last axis, whose steps are then elementwise
  % operations on contiguous columns of every line at once: z as it lies,
  % then y and x brought last in turn (three permutations in all).
  c = filterLast(c, n(3));            % x y z
  c = permute(c, [1 3 2]);            % x z y
  c = filterLast(c, n(2));
  c = permute(c, [3 2 1]);            % y z x
  c = filterLast(c, n(1));
  c = permute(c, [3 1 2]);            % x y z
end

function c = filterLast(c, m)
  if m < 2
    return;
  end
  shape = size(c);
  c = reshape(filterLines(reshape(c, [], m)), shape);
end

% The cubic interpolation prefilter along the columns' index of every row:
% gain 6, one causal pass from the left, one anticausal pass from the right,
% each started as the half-sample symmetric extension starts it.
function x = filterLines(x)
  z = sqrt(3) - 2;
  m = size(x, 2);
  x = 6 * x;
  % The running value is carried in its own column, not read back out of
  % x: three times faster in Octave, the same operations.
  p = causalStart(x, z);
  x(:, 1) = p;
  for k = 2:m
    p = x(:, k) + z * p;
    x(:, k) = p;
  end
  p = (z / (z - 1)) * p;
  x(:, m) = p;
  for k = m - 1:-1:1
    p = z * (p - x(:, k));
    x(:, k) = p;
  end
end

% sum over j >= 0 of z^j x(-j) on the symmetric extension (x(-j) = x(j - 1)
% for j >= 1, 0-based, reflected again at the far end): the terms decay as
% |z|^j, so 40 of them reach below 2^-76 of the first; a short line is
% summed over whole periods (2m) exactly, divided by 1 - z^(2m).
function s = causalStart(x, z)
  m = size(x, 2);
  period = 2 * m;
  terms = min(40, period);
  s = x(:, 1);
  zj = 1;
  for j = 1:terms - 1
    zj = zj * z;
    % Position j - 1 of the extension to the left: index r in 0..2m-1 of the
    % mirrored period [x(0..m-1), x(m-1..0)].
    r = mod(j - 1, period);
    if r >= m
      r = period - 1 - r;
    end
    s = s + zj * x(:, r + 1);
  end
  if terms == period
    s = s / (1 - zj * z);
  end
end
