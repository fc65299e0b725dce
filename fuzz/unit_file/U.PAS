unit U;
interface
const
  Limit = 21;
  Greeting = 'hello';
type
  TRec = record
    A: Integer;
    S: string[20];
  end;
var
  Count: Integer;
function Twice(X: Integer): Integer;
procedure Show(N: Integer);
implementation
var Hidden: array[0..3] of Byte;
function Twice(X: Integer): Integer;
begin Twice := X * 2; Hidden[X and 3] := X; end;
procedure Show(N: Integer);
begin WriteLn(Greeting, ' ', N, ' ', Count); end;
begin
  Count := 1;
end.
