function v = intensity_bins(v, bins, lo, hi)
% intensity_bins  Intensities on BINS unit bins: LO maps to 0 and HI to
% BINS, linearly, nothing clamped; where HI is not above LO, every voxel
% to 0.
  if hi > lo
    v = (v - lo) * (bins / (hi - lo));
  else
    v = zeros(size(v));
  end
end
