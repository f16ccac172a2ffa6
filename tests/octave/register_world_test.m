function status = register_world_test()
% register_volumes in world space: one smooth scene stored as the fixed
% volume and as a moving volume on another grid (flipped, permuted,
% oblique, coarser, moved in its header only, on another intensity
% scale). Each moving volume shows the scene shifted by a known world
% vector S, so the world displacement to find is S at every voxel; a wrong
% sign, axis or unit misses it by millimetres.
  scene = @(X) 100 * exp(-((X(:, 1) - 2).^2 / 160 + (X(:, 2) + 3).^2 / 120 + (X(:, 3) - 1).^2 / 100)) + ...
          60 * exp(-((X(:, 1) + 8).^2 + (X(:, 2) - 6).^2 + (X(:, 3) + 6).^2) / 50);
  nf = [28 26 24];
  Af = [2 0 0 -27; 0 2 0 -25; 0 0 2 -23; 0 0 0 1];   % 2 mm voxels, centred
  fixed = sampleScene(scene, Af, nf, [0 0 0]);
  S = [3 -2 1.5];
  R = rotation([0.15 -0.1 0.2]);
  cases = {
    % name              moving affine                                    size        intensity
    'same grid',        Af,                                              nf,         @(v) v
    'first axis flipped', Af * [-1 0 0 27; 0 1 0 0; 0 0 1 0; 0 0 0 1],   nf,         @(v) v
    'axes permuted',    Af * [0 0 1 0; -1 0 0 25; 0 1 0 0; 0 0 0 1],     nf([3 1 2]), @(v) v
    'oblique',          [2 * R, -R * [27; 25; 23]; 0 0 0 1],             nf,         @(v) v
    'coarser, smaller', [2.5 0 0 -24; 0 2.5 0 -22; 0 0 3 -20; 0 0 0 1],  [20 19 15], @(v) v
    'scaled 4 times',   Af,                                              nf,         @(v) 4 * v + 7
    'scaled by 0.25',   Af * [-1 0 0 27; 0 1 0 0; 0 0 1 0; 0 0 0 1],     nf,         @(v) 0.25 * v
  };
  inner = reshape(sampleScene(scene, Af, nf, [0 0 0]) > 20, [], 1);
  opts = struct('spacing', 12, 'verbose', false, 'iterations', 30);
  for k = 1:rows(cases)
    [name, Am, nm, intensity] = cases{k, :};
    moving = intensity(sampleScene(scene, Am, nm, S));
    o = opts;
    o.fixed_affine = Af;
    o.moving_affine = Am;
    r = register_volumes(fixed, moving, o);
    d = reshape(world_displacement(r), [], 3);
    e = sqrt(sum((d(inner, :) - S) .^ 2, 2));
    check(sprintf('%s: the world shift found (mean error %.3f mm)', name, mean(e)), mean(e) < 0.5);
    check(sprintf('%s: nothing folds', name), all(r.jacobian(:) > 0));
  end

  % Moved only in its header by 100 mm: the start aligns the centres of
  % mass; without that start the affine stage alone cannot find it.
  far = Af;
  far(1:3, 4) = far(1:3, 4) + [100; -40; 20];
  moving = reshape(sampleScene(scene, Af, nf, [0 0 0]), nf);
  o = opts;
  o.fixed_affine = Af;
  o.moving_affine = far;
  r = register_volumes(fixed, moving, o);
  d = reshape(world_displacement(r), [], 3);
  e = sqrt(sum((d(inner, :) - [100 -40 20]) .^ 2, 2));
  check(sprintf('header moved 100 mm: found (mean error %.3f mm)', mean(e)), mean(e) < 0.5);

  % The inverse, on MOVING's grid: composed with the forward deformation it
  % gives back each point, within 0.05 voxel wherever nothing folds.
  Am = cases{4, 2};
  moving = sampleScene(scene, Am, nf, S);
  o = opts;
  o.fixed_affine = Af;
  o.moving_affine = Am;
  o.inverse = true;
  r = register_volumes(fixed, moving, o);
  X = worldPoints(Af, nf);
  Y = X + reshape(world_displacement(r), [], 3);
  % The inverse field at Y: its interpolating spline on MOVING's grid.
  toMoving = inv(Am);
  y = (toMoving(1:3, 1:3) * Y' + toMoving(1:3, 4))' + 1;
  back = zeros(size(Y));
  for a = 1:3
    back(:, a) = CubeSample(y, spline_coefficients(r.inverse(:, :, :, a)), [0 0 0]);
  end
  inside = all(y >= 2 & y <= nf - 1, 2) & r.jacobian(:) > 0;
  gap = sqrt(sum((Y + back - X) .^ 2, 2)) / 2;   % in 2 mm voxels
  check(sprintf('inverse: the composition is the identity (largest gap %.4f voxel)', max(gap(inside))), ...
        nnz(inside) > 0.5 * prod(nf) && max(gap(inside)) < 0.05);

  % The same bits on one thread and on several, through the affine too.
  o.inverse = false;
  o.iterations = 4;
  o.threads = 1;
  r1 = register_volumes(fixed, moving, o);
  o.threads = 5;
  r5 = register_volumes(fixed, moving, o);
  check('oblique: the same bits on 1 and 5 threads', isequal(r1.coefficients, r5.coefficients) && ...
        isequal(r1.registered, r5.registered) && isequal(r1.affine, r5.affine));

  % Thick slices: the pyramid halves the fine axes first (1 x 1 x 3 mm:
  % 2 x 2 x 3, then 4 x 4 x 6), and the moving volume's with them.
  thick = diag([1 1 3 1]);
  v = rand(64, 64, 20);
  text = evalc('register_volumes(v, v, struct(''fixed_affine'', thick, ''moving_affine'', thick, ''iterations'', 0, ''affine'', false));');
  check('thick slices: levels of 64 x 64 x 20, 32 x 32 x 20, 16 x 16 x 10 voxels', ...
        ~isempty(strfind(text, 'level 1: 64 x 64 x 20 voxels')) && ~isempty(strfind(text, 'level 2: 32 x 32 x 20 voxels')) && ...
        ~isempty(strfind(text, 'level 3: 16 x 16 x 10 voxels')) && isempty(strfind(text, 'own grid')));

  % Bad affines are refused by name.
  for bad = {{'fixed_affine', zeros(4)}, {'moving_affine', eye(3)}, {'moving_affine', [Af(1:3, :); 1 0 0 1]}}
    o = opts;
    o.(bad{1}{1}) = bad{1}{2};
    try
      register_volumes(fixed, fixed, o);
      check(['refused: ' bad{1}{1}], false);
    catch err
      check(['refused: ' bad{1}{1}], strcmp(err.identifier, 'register_volumes:badInput') && ...
            ~isempty(strfind(err.message, bad{1}{1})));
    end
  end
  status = check_summary();
end

% The scene shifted by S, at the world points of the voxels of a grid.
function v = sampleScene(scene, A, n, S)
  v = reshape(scene(worldPoints(A, n) - S), n);
end

function X = worldPoints(A, n)
  [i, j, k] = ndgrid(0:n(1) - 1, 0:n(2) - 1, 0:n(3) - 1);
  X = [i(:) j(:) k(:)] * A(1:3, 1:3)' + A(1:3, 4)';
end

function R = rotation(angles)
  c = cos(angles);
  s = sin(angles);
  R = [1 0 0; 0 c(1) -s(1); 0 s(1) c(1)] * [c(2) 0 s(2); 0 1 0; -s(2) 0 c(2)] * [c(3) -s(3) 0; s(3) c(3) 0; 0 0 1];
end
