function [lo, hi] = intensity_range(v, percentiles)
% intensity_range  A volume's robust intensity range: its PERCENTILES (low,
% high) of all its voxels, percentile q being the sorted voxel at
% 1 + round(q / 100 * (n - 1)) (nth_element: a sort's values in linear
% time). Where that range is empty (a volume mostly of one value), the
% minimum and maximum.
  n = numel(v);
  at = @(q) nth_element(v(:), 1 + round(q / 100 * (n - 1)));
  lo = at(percentiles(1));
  hi = at(percentiles(2));
  if ~(hi > lo)
    lo = min(v(:));
    hi = max(v(:));
  end
end
