function C = affine_product(A, B)
% affine_product  A * B for 4 x 4 (or 3 x 4 on the left) affines, summed in
% order: a matrix product goes to the BLAS, whose sums (and fused
% multiply-adds) depend on the library, and so would every sampled point.
  C = zeros(rows(A), 4);
  for i = 1:rows(A)
    for j = 1:4
      C(i, j) = ((A(i, 1) * B(1, j) + A(i, 2) * B(2, j)) + A(i, 3) * B(3, j)) + A(i, 4) * B(4, j);
    end
  end
end
