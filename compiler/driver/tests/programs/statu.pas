unit statu;
interface
uses sortu;
function Mean(const a: TArr; n: Integer): LongInt;
function Median(a: TArr; n: Integer): LongInt;
implementation
function Mean(const a: TArr; n: Integer): LongInt;
var i: Integer; s: LongInt;
begin s := 0; for i := 1 to n do s := s + a[i]; Mean := s div n end;
function Median(a: TArr; n: Integer): LongInt;
begin QSort(a, 1, n); Median := a[(n + 1) div 2] end;
begin end.
