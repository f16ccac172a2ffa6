function [c, A] = affine_stage(model, opts, shift)
% affine_stage  The best affine deformation of a level, from the constant
% displacement SHIFT (1 x 3, the level's voxels): C its coefficients on the
% level's grid, A (4 x 4) the map x -> x + u(x) in the level's voxels.
%
% u(x) = (A - I)(x - centre) + b is a cubic B-spline on the grid with the
% coefficients (A - I)(p - centre) + b at the nodes p (uniform cubic
% B-splines reproduce linear functions), so the cost and its gradient come
% through the same modules; the 12 parameters are scaled to voxels.
  [nodes, centre, radius] = affineBasis(model);
  toCoefficients = @(theta) affineCoefficients(theta, nodes, centre, radius, model.ncp);
  cost = @(theta) registration_gradient(model, toCoefficients(theta));
  grad = @(theta) affineGradient(model, theta, nodes, centre, radius);
  theta = [zeros(9, 1); shift(:)];
  say(opts, 'affine stage\n');
  theta = lbfgs_minimise(cost, grad, theta, opts.affine_iterations, opts);
  c = toCoefficients(theta);
  L = reshape(theta(1:9), 3, 3) / radius;
  b = theta(10:12);
  t = zeros(3, 1);
  for a = 1:3
    t(a) = b(a) - ((L(a, 1) * centre(1) + L(a, 2) * centre(2)) + L(a, 3) * centre(3));
  end
  A = [eye(3) + L, t; 0 0 0 1];
end

function [nodes, centre, radius] = affineBasis(model)
  [i, j, k] = ndgrid(0:model.ncp(1) - 1, 0:model.ncp(2) - 1, 0:model.ncp(3) - 1);
  nodes = [model.doff(1) + (i(:) + 1) * model.dsc(1), model.doff(2) + (j(:) + 1) * model.dsc(2), ...
           model.doff(3) + (k(:) + 1) * model.dsc(3)];
  centre = (1 + model.shape) / 2;
  radius = max(model.shape) / 2;
end

function c = affineCoefficients(theta, nodes, centre, radius, ncp)
  L = reshape(theta(1:9), 3, 3) / radius;
  r = nodes - centre;
  u = zeros(size(nodes));
  for a = 1:3
    u(:, a) = ((r(:, 1) * L(a, 1) + r(:, 2) * L(a, 2)) + r(:, 3) * L(a, 3)) + theta(9 + a);
  end
  c = reshape(u, [ncp 3]);
end

function [f, g] = affineGradient(model, theta, nodes, centre, radius)
  [f, gc] = registration_gradient(model, affineCoefficients(theta, nodes, centre, radius, model.ncp));
  % The regulariser's share is in gc too: the chain rule takes it along.
  G = reshape(gc, [], 3);
  r = nodes - centre;
  gL = zeros(3, 3);
  for a = 1:3
    for b = 1:3
      gL(a, b) = ordered_dot(G(:, a), r(:, b)) / radius;
    end
  end
  g = [gL(:); sum(G, 1)'];
end
