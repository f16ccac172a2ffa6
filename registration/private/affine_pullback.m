function D = affine_pullback(T, dx, dy, dz)
% affine_pullback  Derivatives with respect to the points of another grid
% carried back through the affine T that maps into it: the chain rule's
% L' g for each point's gradient g = [dx dy dz], L = T(1:3, 1:3).
  D = zeros(numel(dx), 3);
  for a = 1:3
    D(:, a) = (dx * T(1, a) + dy * T(2, a)) + dz * T(3, a);
  end
end
