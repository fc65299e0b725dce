unit Small;
interface
const Limit = 100;
type TPair = record A, B: Integer; end;
var Count: Integer;
function Sum(const P: TPair): Integer;
implementation
function Sum(const P: TPair): Integer;
begin
  Sum := P.A + P.B;
end;
begin
  Count := 0;
end.
