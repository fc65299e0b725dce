unit stru;
interface
function Reverse(const s: string): string;
function Repeat_(const s: string; n: Integer): string;
function Upper(const s: string): string;
implementation
function Reverse(const s: string): string;
var i: Integer; r: string;
begin r := ''; for i := Length(s) downto 1 do r := r + s[i]; Reverse := r end;
function Repeat_(const s: string; n: Integer): string;
var r: string;
begin r := ''; while n > 0 do begin r := r + s; Dec(n) end; Repeat_ := r end;
function Upper(const s: string): string;
var i: Integer; r: string;
begin r := s; for i := 1 to Length(r) do if (r[i] >= 'a') and (r[i] <= 'z') then r[i] := Chr(Ord(r[i]) - 32); Upper := r end;
begin end.
