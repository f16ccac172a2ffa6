function Q = affine_points(T, P)
% affine_points  T (3 x 4 or 4 x 4) applied to the rows of the N x 3 point
% list P, each coordinate summed in a fixed order.
  Q = zeros(size(P));
  for a = 1:3
    Q(:, a) = ((P(:, 1) * T(a, 1) + P(:, 2) * T(a, 2)) + P(:, 3) * T(a, 3)) + T(a, 4);
  end
end
