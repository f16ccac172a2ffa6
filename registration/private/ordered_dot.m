function s = ordered_dot(a, b)
% ordered_dot  A dot product summed in order: a matrix product goes to the
% BLAS, whose sums depend on the library and its threads, and so would the
% iterates.
  s = sum(a(:) .* b(:));
end
