function [v, lo, hi] = intensity_bins(v, bins, percentiles)
% intensity_bins  A volume's intensities on BINS unit bins from its own
% robust range: the PERCENTILES (low, high) of its voxels map to 0 and
% BINS, linearly, nothing clamped. Two volumes on different scales (another
% scanner, a rescaled copy) so land on the same bins; a few outliers do not
% stretch the range as the minimum and maximum would.
%
% Percentile q is the sorted voxel at 1 + round(q / 100 * (n - 1)). Where
% that range is empty (a volume mostly of one value) the minimum and
% maximum are taken, and a constant volume maps to 0.
  s = sort(v(:));
  n = numel(s);
  at = @(q) s(1 + round(q / 100 * (n - 1)));
  lo = at(percentiles(1));
  hi = at(percentiles(2));
  if ~(hi > lo)
    lo = s(1);
    hi = s(end);
  end
  if hi > lo
    v = (v - lo) * (bins / (hi - lo));
  else
    v = zeros(size(v));
  end
end
