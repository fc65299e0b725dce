unit methunit;
interface
type
  T = object
    procedure M;
    function F: Integer;
  end;
implementation
function T.F: Integer; begin F := 1 end;
end.
