function c = spline_coefficients(image)
% spline_coefficients  The cubic B-spline coefficients that interpolate an image.
%
%   C = spline_coefficients(IMAGE)
%
%   IMAGE is a real numeric array of up to three dimensions (any class; it
%   is converted to double, which is exact). C, of its size and class
%   double, holds the coefficients of the cubic B-spline that passes through
%   every voxel: CubeSample(P, C, [0 0 0]) and BinPower with image C give
%   IMAGE(i, j, k) at the node P = [i j k], to about 1e-15 relative, and
%   interpolate smoothly between nodes. IMAGE itself used as coefficients
%   would give a smoothed image instead.
%
%   Border: CubeSample and BinPower repeat the edge coefficients outward,
%   so the coefficients here solve the interpolation equations with that
%   border: along each axis (c(k-1) + 4 c(k) + c(k+1)) / 6 = f(k), with
%   c(0) = c(1) and c(n+1) = c(n). This is the half-sample symmetric
%   ('reflect') boundary of the usual recursive prefilter, one causal and
%   one anticausal pass per axis with the pole sqrt(3) - 2.
%
%   CubePrefilter computes them, each operation rounded on its own in a
%   fixed order, so the result has the same bits on every machine and with
%   any number of threads (CUBETOOLS_THREADS).
%
%   Example:
%     f = rand(20, 30, 10);
%     c = spline_coefficients(f);
%     [i, j, k] = ndgrid(1:20, 1:30, 1:10);
%     max(abs(CubeSample([i(:) j(:) k(:)], c, [0 0 0]) - f(:)))   % about 1e-16
%
%   See also CubePrefilter, CubeSample, BinPower, register_volumes.
  if ~(isnumeric(image) || islogical(image)) || ~isreal(image) || issparse(image) || ndims(image) > 3
    error('spline_coefficients:badInput', 'spline_coefficients: IMAGE must be a real, full numeric array of up to 3 dimensions');
  end
  c = double(image);
  % The module looks for NaN and Inf itself (on the threads asked for); its
  % refusal is given in this function's words.
  try
    c = CubePrefilter(c);
  catch err
    if strcmp(err.identifier, 'CubePrefilter:badInput') && any(~isfinite(c(:)))
      error('spline_coefficients:badInput', 'spline_coefficients: IMAGE must be finite (no NaN or Inf)');
    end
    rethrow(err);
  end
end
