function brain_errors(folder, label, field)
% brain_errors  One row of the real-brain benchmark: the error of a
% displacement field against the known warp inside the brain (mean and 95th
% percentile, mm) and the voxels where x + u(x) folds. FIELD is 'ours'
% (ours.mat, from brain_ours) or an elastix deformation field (.mhd,
% transformix -def all: 3 floats a voxel, mm).
  load(fullfile(folder, 'pair.mat'));
  n = size(fixed);
  if strcmp(field, 'ours')
    load(fullfile(folder, 'ours.mat'));
    u = reshape(displacement, [], 3);
  else
    fid = fopen(strrep(field, '.mhd', '.raw'), 'r');
    u = reshape(fread(fid, inf, 'float32', 0, 'ieee-le'), 3, [])';
    fclose(fid);
  end
  e = sqrt(sum((u - truth) .^ 2, 2));
  s = sort(e(inside));
  % Folding from the field itself: the Jacobian of x + u by central differences.
  J = ones(n - 2);
  g = cell(3, 3);
  for a = 1:3
    c = reshape(u(:, a), n) / voxel(a);
    g{a, 1} = (c(3:end, 2:end-1, 2:end-1) - c(1:end-2, 2:end-1, 2:end-1)) / 2;
    g{a, 2} = (c(2:end-1, 3:end, 2:end-1) - c(2:end-1, 1:end-2, 2:end-1)) / 2;
    g{a, 3} = (c(2:end-1, 2:end-1, 3:end) - c(2:end-1, 2:end-1, 1:end-2)) / 2;
    g{a, a} = g{a, a} + 1;
  end
  J = g{1,1} .* (g{2,2} .* g{3,3} - g{2,3} .* g{3,2}) - g{1,2} .* (g{2,1} .* g{3,3} - g{2,3} .* g{3,1}) + ...
      g{1,3} .* (g{2,1} .* g{3,2} - g{2,2} .* g{3,1});
  mask = reshape(inside, n)(2:end-1, 2:end-1, 2:end-1);
  printf('%-34s error mean %6.3f mm, p95 %6.3f mm; folded %d of %d brain voxels\n', label, mean(s), ...
         s(ceil(0.95 * numel(s))), nnz(J(mask) <= 0), nnz(mask));
end
