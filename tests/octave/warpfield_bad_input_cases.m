function cases = warpfield_bad_input_cases()
% Calls that WarpField must refuse with a clear error, never a crash.
  C = 'zeros(4, 4, 4, 3)';
  good = ['[5 4 3], ' C ', [-1 -1 -1], [2 2 2]'];
  img = ', ones(5, 4, 3), [0 0 0], [1 1 1]';
  t = {
    'three inputs',     ['WarpField([5 4 3], ' C ', [0 0 0])'],     'WarpField:tooFewInputs',   'takes 4, 7 or 8 inputs (N, C, doff, dsc[, Image, ioff, isc[, A]]), 3 given'
    'nine inputs',      ['WarpField(' good img ', eye(4), 1)'],     'WarpField:tooManyInputs',  '9 given'
    'Image alone',      ['WarpField(' good ', ones(5, 4, 3))'],     'WarpField:badInput',       'Image needs ioff and isc after it (7 or 8 inputs), 5 given'
    'four outputs',     ['[a, b, c, d] = WarpField(' good img ')'], 'WarpField:tooManyOutputs', 'at most 3 outputs, 4 requested'
    'R without Image',  ['[a, b, c] = WarpField(' good ')'],        'WarpField:tooManyOutputs', 'the third output, R, needs Image (7 or 8 inputs)'
    'N not whole',      ['WarpField([5 4.5 3], ' C ', [0 0 0], [1 1 1])'], 'WarpField:badInput', 'N must hold 3 whole numbers from 1'
    'N of zero',        ['WarpField([5 0 3], ' C ', [0 0 0], [1 1 1])'],   'WarpField:badInput', 'N must hold 3 whole numbers from 1'
    'N too large',      ['WarpField([2048 2048 200], ' C ', [0 0 0], [1 1 1])'], 'WarpField:tooLarge', 'N has more than (2^31 - 1) / 3 voxels'
    'int32 N',          ['WarpField(int32([5 4 3]), ' C ', [0 0 0], [1 1 1])'], 'WarpField:badInput', 'N must be a real, non-sparse double array'
    'C of one channel', 'WarpField([5 4 3], zeros(4, 4, 4), [0 0 0], [1 1 1])', 'WarpField:badInput', 'C must be X x Y x Z x 3'
    'single Image',     ['WarpField(' good ', single(ones(5, 4, 3)), [0 0 0], [1 1 1])'], 'WarpField:badInput', 'Image must be a real, non-sparse double array'
    'A of 3 x 3',       ['WarpField(' good img ', eye(3))'],        'WarpField:badInput',       'A must be 3 x 4 or 4 x 4 (an affine)'
  };
  cases = cell2struct(t, {'name', 'code', 'id', 'message'}, 2);
end
