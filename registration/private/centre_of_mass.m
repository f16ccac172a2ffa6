function c = centre_of_mass(v, A)
% centre_of_mass  The world point (1 x 3) at the centre of a volume's
% intensity mass, voxels below 0 weighing nothing; A maps the volume's
% 1-based voxels to the world. Sums along each axis in index order.
  w = max(v, 0);
  n = size(w);
  n(end + 1:3) = 1;
  total = sum(w(:));
  x = ones(1, 3) .* (1 + n) / 2;   % an empty volume: its centre
  if total > 0
    for a = 1:3
      others = setdiff(1:3, a);
      profile = sum(sum(w, others(1)), others(2));
      x(a) = sum(profile(:) .* (1:n(a))') / total;
    end
  end
  c = affine_points(A, x);
end
