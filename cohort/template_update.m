function template_update()
% template_update  One round's template from its cohort: the registered
% images averaged and, asked for, the average's shape corrected by the
% mean of the displacements.
%
%   Takes every name from the environment (none through a shell or
%   Octave's parser): CUBETOOLS_LIST, a file with one pair folder a line
%   (each holding registered.nii.gz and displacement.nii.gz as register_files
%   writes them, all on one grid); CUBETOOLS_GRID, the NIfTI file whose
%   header the template takes (the first image, or the last template);
%   CUBETOOLS_PREVIOUS, the last template or empty; CUBETOOLS_CORRECT, 1
%   for the shape correction; CUBETOOLS_TEMPLATE, the file written;
%   CUBETOOLS_FIGURES, a file that receives "change<TAB>x", the root mean
%   square of the template's change from the last one over the last one's.
%
%   The correction: with u the mean of the displacements (template voxel
%   x matches x + u(x) in the images, on average), the template is the
%   average A moved so that the mean displacement vanishes: T(y) = A(y +
%   v(y)) with v the inverse of u (y = x + u(x) gives x = y + v(y)), found
%   by fixed-point iteration, v(y) = -u(y + v(y)). Sampling is trilinear.
  try
    get = @(name) getenv(['CUBETOOLS_' name]);
    folders = readLines(get('LIST'));
    [~, info] = nifti_read(get('GRID'));
    n = [];
    total = [];
    motion = [];
    correct = strcmp(get('CORRECT'), '1');
    for k = 1:numel(folders)
      r = double(nifti_read(fullfile(folders{k}, 'registered.nii.gz')));
      if isempty(total)
        n = size(r);
        total = zeros(n);
        motion = zeros([n 3]);
      end
      total = total + r;
      if correct
        d = double(nifti_read(fullfile(folders{k}, 'displacement.nii.gz')));
        motion = motion + reshape(d, [n 3]);
      end
    end
    average = total / numel(folders);
    if correct
      template = correctedShape(average, motion / numel(folders), info.affine);
    else
      template = average;
    end
    change = NaN;
    previous = get('PREVIOUS');
    if ~isempty(previous)
      p = double(nifti_read(previous));
      change = sqrt(sum((template(:) - p(:)) .^ 2) / sum(p(:) .^ 2));
    end
    nifti_write(get('TEMPLATE'), single(template), info);
    write_text(get('FIGURES'), sprintf('change\t%.17g\nimages\t%d\n', change, numel(folders)));
  catch err
    fprintf(stderr, 'template_update: %s\n', err.message);
    exit(1);
  end
end

% The mean displacement (LPS mm, as register_files writes it) in the
% template's voxels, inverted, and the average sampled there.
function t = correctedShape(average, u, affine)
  n = size(average);
  n(end + 1:3) = 1;
  u = reshape(u, [], 3);
  u(:, 1:2) = -u(:, 1:2);
  M = inverse3(affine(1:3, 1:3));
  voxels = [u(:, 1) * M(1, 1) + u(:, 2) * M(1, 2) + u(:, 3) * M(1, 3), ...
            u(:, 1) * M(2, 1) + u(:, 2) * M(2, 2) + u(:, 3) * M(2, 3), ...
            u(:, 1) * M(3, 1) + u(:, 2) * M(3, 2) + u(:, 3) * M(3, 3)];
  [i, j, k] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  y = [i(:), j(:), k(:)];
  v = -voxels;
  for it = 1:20
    v = -[trilinear(reshape(voxels(:, 1), n), y + v), trilinear(reshape(voxels(:, 2), n), y + v), ...
          trilinear(reshape(voxels(:, 3), n), y + v)];
  end
  t = reshape(trilinear(average, y + v), n);
end

% A 3 x 3 inverse by cofactors: plain arithmetic in a fixed order, no
% library's solver.
function M = inverse3(L)
  c = [L(2, 2) * L(3, 3) - L(2, 3) * L(3, 2), L(1, 3) * L(3, 2) - L(1, 2) * L(3, 3), L(1, 2) * L(2, 3) - L(1, 3) * L(2, 2);
       L(2, 3) * L(3, 1) - L(2, 1) * L(3, 3), L(1, 1) * L(3, 3) - L(1, 3) * L(3, 1), L(1, 3) * L(2, 1) - L(1, 1) * L(2, 3);
       L(2, 1) * L(3, 2) - L(2, 2) * L(3, 1), L(1, 2) * L(3, 1) - L(1, 1) * L(3, 2), L(1, 1) * L(2, 2) - L(1, 2) * L(2, 1)];
  d = L(1, 1) * c(1, 1) + L(1, 2) * c(2, 1) + L(1, 3) * c(3, 1);
  M = c / d;
end

% V at the points P (N x 3, 1-based voxels), trilinear, clamped to the
% grid's edge.
function s = trilinear(V, P)
  n = size(V);
  n(end + 1:3) = 1;
  for a = 1:3
    P(:, a) = min(max(P(:, a), 1), n(a));
  end
  f = floor(P);
  f = min(f, max(n - 1, 1));
  w = P - f;
  up = min(f + 1, n);
  index = @(a, b, c) a + (b - 1) * n(1) + (c - 1) * n(1) * n(2);
  s = zeros(rows(P), 1);
  for corner = 0:7
    bits = bitand(corner, [1 2 4]) > 0;
    c = f;
    weight = ones(rows(P), 1);
    for a = 1:3
      if bits(a)
        c(:, a) = up(:, a);
        weight = weight .* w(:, a);
      else
        weight = weight .* (1 - w(:, a));
      end
    end
    s = s + weight .* V(index(c(:, 1), c(:, 2), c(:, 3)));
  end
end

function lines = readLines(file)
  text = fileread(file);
  lines = strsplit(text, "\n");
  lines = lines(~cellfun(@isempty, lines));
end

function write_text(file, text)
  temp = sprintf('%s.partial-%d', file, getpid());
  fid = fopen(temp, 'w');
  if fid < 0
    error('template_update:cannotWrite', 'cannot write %s', file);
  end
  fwrite(fid, text, 'char');
  if fclose(fid) ~= 0 || rename(temp, file) ~= 0
    unlink(temp);
    error('template_update:cannotWrite', 'cannot write %s', file);
  end
end
