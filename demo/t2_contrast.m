function v = t2_contrast(v, top)
% t2_contrast  A T1 brain's intensities as a T2-weighted image shows them.
%
%   V = t2_contrast(V, TOP)
%
%   Each intensity, as a part t of TOP (the T1 image's maximum), goes
%   through the piecewise-linear map with knots (t, value)
%     (0, 0)  (0.1, 200)  (0.3, 1000)  (0.65, 600)  (0.85, 300)  (1, 250)
%   dark outside the head, fluid (t near 0.3) brightest, grey matter (0.65)
%   middling, white matter (0.85) dark: rising, then falling, so no
%   monotonic map of one onto the other exists. Each piece is
%   a + (t - t0) * s in that order, the same bits everywhere.
  knots = [0 0.1 0.3 0.65 0.85 1];
  values = [0 200 1000 600 300 250];
  t = v / top;
  out = values(1) + t * ((values(2) - values(1)) / knots(2));
  for k = 2:numel(knots) - 1
    slope = (values(k + 1) - values(k)) / (knots(k + 1) - knots(k));
    piece = t >= knots(k);
    out(piece) = values(k) + (t(piece) - knots(k)) * slope;
  end
  v = out;
end
