function cases = coefscatter_bad_input_cases()
% Calls that CoefScatter must refuse with a clear error, never a crash.
  w = '0.5 * ones(64, 1)';
  k = 'int32(mod(0:63, 2))''';
  t = {
    'three inputs',        ['CoefScatter([1 2 3], ' w ', ' k ')'],                    'CoefScatter:tooFewInputs', 'takes 4 inputs'
    'two outputs',         ['[a, b] = CoefScatter([1 2 3], ' w ', ' k ', 2)'],          'CoefScatter:tooManyOutputs', 'returns 1 output'
    'single values',       ['CoefScatter(single([1 2 3]), ' w ', ' k ', 2)'],           'CoefScatter:badInput', 'point_values must be'
    'function handle weights', ['CoefScatter([1 2 3], @sin, ' k ', 2)'],                'CoefScatter:badInput', 'tap_weights must be'
    'double indices',      ['CoefScatter([1 2 3], ' w ', double(' k '), 2)'],           'CoefScatter:badInput', 'tap_indices must be a real int32 array'
    'cell ncoefs',         ['CoefScatter([1 2 3], ' w ', ' k ', {2})'],                 'CoefScatter:badInput', 'ncoefs must be'
    'NaN ncoefs',          ['CoefScatter([1 2 3], ' w ', ' k ', NaN)'],                 'CoefScatter:badInput', 'ncoefs must be finite'
    'negative ncoefs',     ['CoefScatter([1 2 3], ' w ', ' k ', -3)'],                  'CoefScatter:badInput', 'ncoefs must be at least 0'
    'huge ncoefs',         ['CoefScatter([1 2 3], ' w ', ' k ', 1e12)'],                'CoefScatter:tooLarge', 'ncoefs must be at most'
    'two columns',         ['CoefScatter([1 2], ' w ', ' k ', 2)'],                     'CoefScatter:badInput', 'point_values must have'
    'short weights',       ['CoefScatter([1 2 3], ones(63, 1), ' k ', 2)'],             'CoefScatter:badInput', 'tap_weights must have'
    'index out of range',  ['CoefScatter([1 2 3], ' w ', ' k ', 1)'],                   'CoefScatter:badTapIndex', 'tap 2 of point 1 is 1, outside [0, 1)'
    'huge index',          ['CoefScatter([1 2 3], ' w ', int32([0; 2^31 - 1; zeros(62, 1)]), 2)'], 'CoefScatter:badTapIndex', 'tap 2 of point 1'
    'negative index',      ['CoefScatter([1 2 3], ' w ', -' k ', 2)'],                  'CoefScatter:badTapIndex', 'is -1'
    'compact without text', 'CoefScatter([1 2 3], ones(12, 1), int32([0; 0; 0]), [4 4 4])', 'CoefScatter:badInput', 'a 12 x N and 3 x N table is the compact one'
    'full with stencils',  ['CoefScatter([1 2 3], ' w ', ' k ', [4 4 4], ''stencils'')'], 'CoefScatter:badInput', 'have 64 rows, a full tap table'
    'fifth Stencils',      'CoefScatter([1 2 3], ones(12, 1), int32([0; 0; 0]), [4 4 4], ''Stencils'')', 'CoefScatter:badInput', 'a 12 x N and 3 x N table is the compact one'
  };
  cases = cell2struct(t, {'name', 'code', 'id', 'message'}, 2);
end
